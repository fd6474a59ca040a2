# Reads Google Benchmark CSV output (one or more files) and writes, for bench/run.sh:
#   - one data file per case and container, "<out>/<case>__<container>.dat", lines "N ns/value",
#     for the chart;
# With repetitions, the median of each case is the figure.
#   - on standard output, a Markdown table per case: ns per value for each container at each N,
#     and each container's time as a multiple of plist's.
# Variables: out (the output folder), suffix (appended to the case names of this input).
BEGIN { FS = ","; }
FNR == 1 { inTable = 0; }
$1 == "name" {  # the header row, after the lines that describe the run
  for (i = 1; i <= NF; ++i) { gsub(/"/, "", $i); column[$i] = i; }
  inTable = 1;
  next;
}
inTable {
  name = $column["name"]; gsub(/"/, "", name);
  if (name ~ /_(mean|stddev|cv)$/) next;
  median = sub(/_median$/, "", name);
  sub(/\/real_time$/, "", name);
  count = split(name, part, "/");
  kase = part[1] suffix; container = part[2]; n = (count >= 3) ? part[3] : "";
  unit = $column["time_unit"]; gsub(/"/, "", unit);
  scale = (unit == "ns") ? 1 : (unit == "us") ? 1e3 : (unit == "ms") ? 1e6 : 1e9;
  values = $column["values"];
  ns = $column["real_time"] * scale / values;
  if (n == "") n = sprintf("%d", values);
  key = kase SUBSEP container SUBSEP n;
  if (key in fromMedian) next;
  perValue[key] = ns;
  if (median) fromMedian[key] = 1;
  if (!((kase, container) in seenContainer)) {
    seenContainer[kase, container] = 1;
    containers[kase] = containers[kase] (containers[kase] == "" ? "" : " ") container;
  }
  if (!((kase, n) in seenN)) {
    seenN[kase, n] = 1;
    sizes[kase] = sizes[kase] (sizes[kase] == "" ? "" : " ") n;
  }
  if (!(kase in seenCase)) { seenCase[kase] = 1; cases[++caseCount] = kase; }
}
END {
  for (c = 1; c <= caseCount; ++c) {
    kase = cases[c];
    nc = split(containers[kase], names, " ");
    nn = split(sizes[kase], ns_, " ");
    for (j = 2; j <= nn; ++j) {  # ascending N
      for (k = j; k > 1 && ns_[k - 1] + 0 > ns_[k] + 0; --k) { t = ns_[k]; ns_[k] = ns_[k - 1]; ns_[k - 1] = t; }
    }
    for (i = 1; i <= nc; ++i) {
      file = out "/" kase "__" names[i] ".dat";
      for (j = 1; j <= nn; ++j) {
        key = kase SUBSEP names[i] SUBSEP ns_[j];
        if (key in perValue) printf "%s %.4f\n", ns_[j], perValue[key] > file;
      }
      close(file);
    }
    base = "";
    for (i = 1; i <= nc; ++i) if (names[i] ~ /^plist/) { base = names[i]; break; }
    for (; i > 1; --i) names[i] = names[i - 1];  # plist's column first
    if (base != "") names[1] = base;
    printf "\n#### %s (ns per value; in brackets, the time as a multiple of %s's)\n\n", kase, base;
    header = "| N |"; rule = "|---:|";
    for (i = 1; i <= nc; ++i) { header = header " " names[i] " |"; rule = rule "---:|"; }
    print header; print rule;
    for (j = 1; j <= nn; ++j) {
      n = ns_[j]; line = "| " n " |";
      for (i = 1; i <= nc; ++i) {
        key = kase SUBSEP names[i] SUBSEP n;
        if (!(key in perValue)) { line = line " – |"; continue; }
        cell = sprintf("%.2f", perValue[key]);
        bkey = kase SUBSEP base SUBSEP n;
        if (base != "" && names[i] != base && (bkey in perValue) && perValue[bkey] > 0) {
          cell = cell sprintf(" (%.2f×)", perValue[key] / perValue[bkey]);
        }
        line = line " " cell " |";
      }
      print line;
    }
  }
}
