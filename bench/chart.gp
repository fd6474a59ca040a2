# The chart of bench/run.sh: nanoseconds per push against the number of values, one panel per
# order of the values, one line per container: medians of fresh processes, and an open triangle
# at the lower bound (the cap ÷ N) where a run went over the cap. Call with
# -e "dir='<out folder>'; orders='<orders with data>'".
set terminal pngcairo size 2600,640 font ",11"
set output dir.'/push.png'
array containers = ["plist", "bump_limit", "absl_btree_multiset", "std_priority_queue_min", \
                    "std_priority_queue_max", "std_multiset", "std_map_of_forward_lists"]
array titles = ["plist::PriorityQueue", "bump limit (16-byte nodes, huge pages)", \
                "absl::btree\\_multiset", "std::priority\\_queue, min-heap", \
                "std::priority\\_queue, max-heap", "std::multiset", "std::map of std::forward\\_list"]
# The orders with data, blank-separated, from bench/run.sh (all five by default).
if (!exists("orders")) orders = "rising falling random 16_distinct sawtooth"
orderTitle(order) = order eq "rising" ? "rising values" : order eq "falling" ? "falling values" : \
                    order eq "random" ? "random 63-bit values" : \
                    order eq "sawtooth" ? "sawtooth: 0..999 over and over" : \
                    "values from 16 distinct ones"
set logscale xy
set xrange [500:20000000]
set yrange [1:*]
set offsets 0, 0, graph 0.08, 0  # room above a lower bound at the top
set format x "10^{%L}"
set format y "10^{%L}"
set xlabel "N"
set grid xtics ytics mytics
set key top left font ",9"
set multiplot layout 1,words(orders) \
    title "Push into a fresh container in a fresh process, release included: " . \
    "ns per value, median of the runs (lower is better); ▵ over the cap, at least that"
do for [o=1:words(orders)] {
  set title orderTitle(word(orders, o))
  set ylabel (o == 1 ? "ns per push" : "")
  if (o > 1) { unset key }
  plot for [i=1:|containers|] sprintf('%s/push_%s__%s.dat', dir, word(orders, o), containers[i]) \
         using 1:2 with linespoints lw 2 pt 7 lc i title titles[i], \
       for [i=1:|containers|] sprintf('%s/push_%s__%s.over.dat', dir, word(orders, o), containers[i]) \
         using 1:2 with points pt 8 ps (3.2 - 0.3 * i) lc i notitle
}
unset multiplot
