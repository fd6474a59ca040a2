# Reads Google Benchmark CSV output (any number of files) and writes, for bench/run.sh:
#   - data files for the chart, per case and container (writeDataFiles);
#   - on standard output, Markdown tables.
# Each figure is the median of the rows for one case, container and N: the runs of the push
# cases, one per process and file, or the _median row of a run with repetitions.
#
# The push cases (push_<order>/<container>/<N>) get these tables: ns per push for each order;
# plist against each rival with the goals; user time per push; bytes per value with the goals;
# ns per value of one walk over the values and of the release; and the goals, one line each, met
# or not at every N. A run that failed with "over cap of S s" counts as longer than every other
# in the median; a median over the cap shows as "over cap (> S/N)". Every other case gets a table
# of ns per value with each container's time as a multiple of plist's.
# Variables: out (the output folder), suffix (appended to the case names of this input).
BEGIN {
  FS = ",";
  kLongRunNs = 50e6;
  kOverCap = 1e300;  # the time of a run over the cap: longer than any other in the medians
  split("rising falling random 16_distinct sawtooth", pushOrders, " ");
  split("plist bump_limit absl_btree_multiset std_priority_queue_min std_priority_queue_max " \
        "std_multiset std_map_of_forward_lists", pushRivals, " ");
  title["plist"] = "plist";
  title["bump_limit"] = "bump limit";
  title["std_priority_queue_min"] = "min-heap";
  title["std_priority_queue_max"] = "max-heap";
  title["std_multiset"] = "std::multiset";
  title["absl_btree_multiset"] = "absl::btree_multiset";
  title["std_map_of_forward_lists"] = "std::map of forward_lists";
}
FNR == 1 { inTable = 0; }
$1 == "name" {  # the header row, after the lines that describe the run
  delete column;
  for (i = 1; i <= NF; ++i) { gsub(/"/, "", $i); column[$i] = i; }
  inTable = 1;
  next;
}
inTable {
  name = $column["name"]; gsub(/"/, "", name);
  if (name ~ /_(mean|stddev|cv)$/) next;
  sub(/_median$/, "", name);
  gsub(/\/(real_time|manual_time|iterations:[0-9]+)/, "", name);
  count = split(name, part, "/");
  kase = part[1] suffix; container = part[2]; n = (count >= 3) ? part[3] : "";
  if ($column["error_occurred"] == "true") {
    message = $column["error_message"]; gsub(/"/, "", message);
    key = kase SUBSEP container SUBSEP n;
    if (message ~ /^over cap of /) {
      split(message, word, " ");
      capSeconds[key] = word[4];
      addSample("ns", key, kOverCap);
    } else {
      failed[key] = message;
    }
    remember(kase, container, n);
    next;
  }
  unit = $column["time_unit"]; gsub(/"/, "", unit);
  scale = (unit == "ns") ? 1 : (unit == "us") ? 1e3 : (unit == "ms") ? 1e6 : 1e9;
  values = $column["values"];
  if (n == "") n = sprintf("%d", values);
  key = kase SUBSEP container SUBSEP n;
  addSample("ns", key, $column["real_time"] * scale / values);
  if ("user_ns" in column) addSample("user", key, $column["user_ns"]);
  if ("peak_bytes" in column) addSample("peak", key, $column["peak_bytes"]);
  if ("iterate_ns" in column) addSample("iterate", key, $column["iterate_ns"]);
  if ("release_ns" in column) addSample("release", key, $column["release_ns"]);
  remember(kase, container, n);
}

function addSample(what, key, x) { sample[what, key, ++samples[what, key]] = x; }

function remember(kase, container, n) {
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

# The median of the samples of `what` for `key`; call only when there are some.
function median(what, key,    m, i, j, t, v) {
  m = samples[what, key];
  for (i = 1; i <= m; ++i) v[i] = sample[what, key, i] + 0;
  for (i = 2; i <= m; ++i) {
    for (j = i; j > 1 && v[j - 1] > v[j]; --j) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t; }
  }
  if (m % 2 == 1) return v[(m + 1) / 2];
  # Half of an over-cap time is still over the cap, not a figure: a run over the cap is not run
  # again, so an even count of samples is common there.
  if (v[m / 2 + 1] >= kOverCap) return kOverCap;
  return (v[m / 2] + v[m / 2 + 1]) / 2;
}

# The largest sample as a multiple of the smallest; 0 when a run went over the cap.
function spread(what, key,    m, i, lo, hi, x) {
  m = samples[what, key];
  lo = hi = sample[what, key, 1] + 0;
  for (i = 2; i <= m; ++i) { x = sample[what, key, i] + 0; if (x < lo) lo = x; if (x > hi) hi = x; }
  return lo > 0 && hi < kOverCap ? hi / lo : 0;
}

function has(what, key) { return samples[what, key] > 0; }

# Whether the median run of the key went over the cap (so its figures are unknown).
function overCap(key) { return has("ns", key) && median("ns", key) >= kOverCap; }

# Processor time splits into user and system time by the kernel's ticks, too coarse for shorter
# runs than this.
function longEnough(key, n) { return has("ns", key) && median("ns", key) * n >= kLongRunNs; }

# The cell of one figure: the median, or why there is none.
function cell(what, key, n, format) {
  if (overCap(key)) {
    if (what != "ns") return "over cap";
    return sprintf("over cap (> %s)", shortNs(capSeconds[key] * 1e9 / n));
  }
  if (key in failed) return "failed: " failed[key];
  if (!has(what, key) || (what == "user" && !longEnough(key, n))) return "–";
  return format == "ns" ? nsText(median(what, key)) : sprintf(format, median(what, key));
}

# ns per push: two decimals, none from 1000 on.
function nsText(ns) { return sprintf(ns >= 1000 ? "%.0f" : "%.2f", ns); }

function shortNs(ns) {
  if (ns >= 1e6) return sprintf("%.0f ms", ns / 1e6);
  if (ns >= 1e3) return sprintf("%.0f µs", ns / 1e3);
  return sprintf("%.0f ns", ns);
}

# Ascending numeric order of a blank-separated list, into `sorted`; returns the count.
function sortNumbers(list, sorted,    count, j, k, t) {
  count = split(list, sorted, " ");
  for (j = 2; j <= count; ++j) {
    for (k = j; k > 1 && sorted[k - 1] + 0 > sorted[k] + 0; --k) {
      t = sorted[k]; sorted[k] = sorted[k - 1]; sorted[k - 1] = t;
    }
  }
  return count;
}

# The chart's data, per container: "<case>__<container>.dat" with the medians, and
# "<case>__<container>.over.dat" with the lower bound, the cap ÷ N, of each run over the cap.
function writeDataFiles(kase,    nc, nn, names, ns_, i, j, key, file, over) {
  nc = split(containers[kase], names, " ");
  nn = sortNumbers(sizes[kase], ns_);
  for (i = 1; i <= nc; ++i) {
    file = out "/" kase "__" names[i] ".dat";
    over = out "/" kase "__" names[i] ".over.dat";
    printf "" > file;
    if (kase ~ /^push_/) printf "" > over;
    for (j = 1; j <= nn; ++j) {
      key = kase SUBSEP names[i] SUBSEP ns_[j];
      if (overCap(key)) printf "%s %.4f\n", ns_[j], capSeconds[key] * 1e9 / ns_[j] > over;
      else if (has("ns", key)) printf "%s %.4f\n", ns_[j], median("ns", key) > file;
    }
    close(file);
    close(over);
  }
}

function powerOfTen(n,    p) {
  for (p = 0; n >= 10 && n % 10 == 0; ++p) n /= 10;
  return n == 1 ? "10^" p : n;
}

# The goal for plist's time at one order and N, as "<rival> <most>", or "" where there is none.
function goal(order, n) {
  if (order == "random") return "absl_btree_multiset 1.0";
  if (order == "falling" && n >= 10000) return "absl_btree_multiset 1.0";
  if (order == "16_distinct" || order == "sawtooth") return "absl_btree_multiset 0.7";
  if (order == "rising" && n >= 1000000) return "bump_limit 1.3";
  return "";
}

# The goal's words for the goals table.
function goalScope(order) {
  if (order == "falling") return "N ≥ 10^4";
  if (order == "rising") return "N ≥ 10^6";
  return "every N";
}

# The largest N of a case, or 0.
function largestN(kase,    nn, ns_) {
  nn = sortNumbers(sizes[kase], ns_);
  return nn > 0 ? ns_[nn] : 0;
}

# The most bytes per value plist may take at one order and N, or "" where there is no goal: at
# most 2× its figure at the largest N, and falling values at most 48 there.
function bytesGoal(kase, order, n,    big, bigKey) {
  big = largestN(kase);
  if (big == 0) return "";
  if (n == big) return order == "falling" ? 48 : "";
  bigKey = kase SUBSEP "plist" SUBSEP big;
  if (!has("peak", bigKey) || overCap(bigKey)) return "";
  return 2 * median("peak", bigKey);
}

# Whether plist's time at one order and N meets its goal: "yes", "no", "no (over cap)", or "–"
# when there is no goal or no figure.
function timeMet(kase, order, n,    g, gp, pk, rk, r) {
  g = goal(order, n);
  if (g == "") return "–";
  split(g, gp, " ");
  pk = kase SUBSEP "plist" SUBSEP n;
  rk = kase SUBSEP gp[1] SUBSEP n;
  r = ratio("ns", pk, rk);
  if (r == "over cap") return "no (over cap)";
  if (r == "–") return "–";
  return (median("ns", pk) <= gp[2] * median("ns", rk)) ? "yes" : "no";
}

function bytesMet(kase, order, n,    most, pk) {
  most = bytesGoal(kase, order, n);
  pk = kase SUBSEP "plist" SUBSEP n;
  if (most == "" || !has("peak", pk) || overCap(pk)) return "–";
  return median("peak", pk) <= most ? "yes" : "no";
}

# plist's time as a multiple of a rival's, or why there is none.
function ratio(what, plistKey, rivalKey) {
  if (overCap(plistKey)) return "over cap";
  if (overCap(rivalKey)) return "–";
  if (!has(what, plistKey) || !has(what, rivalKey) || median(what, rivalKey) <= 0) return "–";
  return sprintf("%.2f×", median(what, plistKey) / median(what, rivalKey));
}

function pushTables(    o, order, kase, i, j, nn, ns_, header, rule, line, key, rivals, nr, \
                        runs, g, gp, met, pk, rk, r) {
  nr = 0;
  for (i = 1; i in pushRivals; ++i) rivals[++nr] = pushRivals[i];
  runs = 0;
  for (key in samples) if (samples[key] > runs) runs = samples[key];

  for (o = 1; o in pushOrders; ++o) {
    order = pushOrders[o]; kase = "push_" order suffix;
    if (!(kase in seenCase)) continue;
    printf "\n#### push_%s: ns per push, the median of %d fresh processes\n\n", order, runs;
    header = "| N |"; rule = "|---:|";
    for (i = 1; i <= nr; ++i) if ((kase, rivals[i]) in seenContainer) {
      header = header " " title[rivals[i]] " |"; rule = rule "---:|";
    }
    print header; print rule;
    nn = sortNumbers(sizes[kase], ns_);
    for (j = 1; j <= nn; ++j) {
      line = "| " powerOfTen(ns_[j]) " |";
      for (i = 1; i <= nr; ++i) if ((kase, rivals[i]) in seenContainer) {
        line = line " " cell("ns", kase SUBSEP rivals[i] SUBSEP ns_[j], ns_[j], "ns") " |";
      }
      print line;
    }
  }

  printf "\n#### plist's time per push as a multiple of each rival's " \
         "(below 1: plist is faster)\n\n";
  print "| order | N | plist ns | ÷ absl::btree_multiset | ÷ bump limit | ÷ std::multiset " \
        "| ÷ min-heap | ÷ max-heap | plist's runs, max ÷ min | goal | met? |";
  print "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|---|";
  for (o = 1; o in pushOrders; ++o) {
    order = pushOrders[o]; kase = "push_" order suffix;
    if (!(kase in seenCase)) continue;
    nn = sortNumbers(sizes[kase], ns_);
    for (j = 1; j <= nn; ++j) {
      pk = kase SUBSEP "plist" SUBSEP ns_[j];
      line = "| " order " | " powerOfTen(ns_[j]) " | " cell("ns", pk, ns_[j], "ns") " |";
      line = line " " ratio("ns", pk, kase SUBSEP "absl_btree_multiset" SUBSEP ns_[j]) " |";
      line = line " " ratio("ns", pk, kase SUBSEP "bump_limit" SUBSEP ns_[j]) " |";
      line = line " " ratio("ns", pk, kase SUBSEP "std_multiset" SUBSEP ns_[j]) " |";
      line = line " " ratio("ns", pk, kase SUBSEP "std_priority_queue_min" SUBSEP ns_[j]) " |";
      line = line " " ratio("ns", pk, kase SUBSEP "std_priority_queue_max" SUBSEP ns_[j]) " |";
      r = (has("ns", pk) && !overCap(pk)) ? sprintf("%.2f", spread("ns", pk)) : "–";
      line = line " " r " |";
      g = goal(order, ns_[j]);
      if (g == "") {
        line = line " – | – |";
      } else {
        split(g, gp, " ");
        line = line " ≤ " gp[2] "× " title[gp[1]] " | " timeMet(kase, order, ns_[j]) " |";
      }
      print line;
    }
  }

  printf "\n#### user time per push, ns: the median of the same runs (the rest is the kernel's, " \
         "mostly zeroing fresh pages; – for runs under %d ms: the kernel splits processor time " \
         "by its ticks)\n\n",
         kLongRunNs / 1e6;
  pushFigureTable("user", "ns");
  printf "\n#### bytes per value: the growth of the resident set's peak while the container " \
         "filled, ÷ N; plist's goal: at most 2× its figure at the largest N, falling values at " \
         "most 48 there\n\n";
  pushFigureTable("peak", "%.1f", 1);
  printf "\n#### one walk over every value, ns per value: the containers' own order, between " \
         "filling and releasing\n\n";
  pushFigureTable("iterate", "%.2f");
  printf "\n#### the release, ns per value: the container destroyed once full\n\n";
  pushFigureTable("release", "%.2f");
  goalsTable();
}

# The goals, one line each: the ratios (or bytes) over the N it applies to, and whether it is
# met at each of them.
function goalsTable(    o, order, kase, j, nn, ns_, g, gp, lo, hi, x, misses, checked, m, \
                        bytesLo, bytesHi, bytesMisses, bytesChecked, pk, most) {
  printf "\n#### the goals, met or not at every N\n\n";
  print "| order | goal | N | plist's figures | met? |";
  print "|---|---|---|---:|---|";
  for (o = 1; o in pushOrders; ++o) {
    order = pushOrders[o]; kase = "push_" order suffix;
    if (!(kase in seenCase)) continue;
    nn = sortNumbers(sizes[kase], ns_);
    lo = ""; hi = ""; misses = ""; checked = 0; g = "";
    bytesLo = ""; bytesHi = ""; bytesMisses = ""; bytesChecked = 0;
    for (j = 1; j <= nn; ++j) {
      pk = kase SUBSEP "plist" SUBSEP ns_[j];
      if (goal(order, ns_[j]) != "") {
        g = goal(order, ns_[j]);
        split(g, gp, " ");
        m = timeMet(kase, order, ns_[j]);
        ++checked;
        if (m != "yes") misses = misses (misses == "" ? "" : ", ") powerOfTen(ns_[j]) \
                                 (m == "no" ? "" : " " m);
        if (m == "yes" || m == "no") {
          x = median("ns", pk) / median("ns", kase SUBSEP gp[1] SUBSEP ns_[j]);
          if (lo == "" || x < lo) lo = x;
          if (hi == "" || x > hi) hi = x;
        }
      }
      most = bytesGoal(kase, order, ns_[j]);
      if (most != "") {
        m = bytesMet(kase, order, ns_[j]);
        ++bytesChecked;
        if (m != "yes") bytesMisses = bytesMisses (bytesMisses == "" ? "" : ", ") \
                                      powerOfTen(ns_[j]) (m == "no" ? "" : " (no figure)");
      }
      if (has("peak", pk) && !overCap(pk)) {
        x = median("peak", pk);
        if (bytesLo == "" || x < bytesLo) bytesLo = x;
        if (bytesHi == "" || x > bytesHi) bytesHi = x;
      }
    }
    if (checked > 0) {
      printf "| %s | ≤ %s× %s | %s | %s | %s |\n", order, gp[2], title[gp[1]], goalScope(order),
             lo == "" ? "–" : lo == hi ? sprintf("%.2f×", lo) : sprintf("%.2f–%.2f×", lo, hi),
             misses == "" ? "yes" : "no: " misses;
    }
    if (bytesChecked > 0) {
      printf "| %s | bytes per value ≤ 2× the figure at %s%s | %s up | %s | %s |\n", order,
             powerOfTen(largestN(kase)), order == "falling" ? ", ≤ 48 there" : "",
             powerOfTen(ns_[1]),
             bytesLo == "" ? "–" : bytesLo == bytesHi ? sprintf("%.1f", bytesLo) : \
                                   sprintf("%.1f–%.1f", bytesLo, bytesHi),
             bytesMisses == "" ? "yes" : "no: " bytesMisses;
    }
  }
}

# A table of one figure for every push case and container; with withGoal, plist's bytes goal
# and whether it is met.
function pushFigureTable(what, format, withGoal,    o, order, kase, i, j, nn, ns_, header, rule, \
                         line, most) {
  header = "| order | N |"; rule = "|---|---:|";
  for (i = 1; i in pushRivals; ++i) {
    header = header " " title[pushRivals[i]] " |"; rule = rule "---:|";
  }
  if (withGoal) { header = header " plist's goal | met? |"; rule = rule "---:|---|"; }
  print header; print rule;
  for (o = 1; o in pushOrders; ++o) {
    order = pushOrders[o]; kase = "push_" order suffix;
    if (!(kase in seenCase)) continue;
    nn = sortNumbers(sizes[kase], ns_);
    for (j = 1; j <= nn; ++j) {
      line = "| " order " | " powerOfTen(ns_[j]) " |";
      for (i = 1; i in pushRivals; ++i) {
        line = line " " cell(what, kase SUBSEP pushRivals[i] SUBSEP ns_[j], ns_[j], format) " |";
      }
      if (withGoal) {
        most = bytesGoal(kase, order, ns_[j]);
        line = line " " (most == "" ? "–" : sprintf("≤ %.1f", most)) " | " \
               bytesMet(kase, order, ns_[j]) " |";
      }
      print line;
    }
  }
}

# The table of a case outside the push series, plist's column first, the others' times as
# multiples of plist's.
function caseTable(kase,    nc, nn, names, ns_, i, j, base, header, rule, line, n, key, bkey, c) {
  nc = split(containers[kase], names, " ");
  nn = sortNumbers(sizes[kase], ns_);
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
      if (!has("ns", key)) { line = line " " cell("ns", key, n, "%.2f") " |"; continue; }
      c = sprintf("%.2f", median("ns", key));
      bkey = kase SUBSEP base SUBSEP n;
      if (base != "" && names[i] != base && has("ns", bkey) && median("ns", bkey) > 0) {
        c = c sprintf(" (%.2f×)", median("ns", key) / median("ns", bkey));
      }
      line = line " " c " |";
    }
    print line;
  }
}

END {
  pushed = 0;
  for (c = 1; c <= caseCount; ++c) {
    writeDataFiles(cases[c]);
    if (cases[c] ~ /^push_/) pushed = 1;
  }
  if (pushed) pushTables();
  for (c = 1; c <= caseCount; ++c) if (cases[c] !~ /^push_/) caseTable(cases[c]);
}
