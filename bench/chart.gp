# The chart of bench/run.sh: nanoseconds per pushed value against the number of values, one
# panel per order of the values, one line per container. Call with -e "dir='<out folder>'".
set terminal pngcairo size 1500,520 font ",11"
set output dir.'/push.png'
array containers = ["plist", "std_priority_queue", "std_multiset", "std_map_of_forward_lists"]
array titles = ["plist::PriorityQueue", "std::priority\\_queue", "std::multiset", \
                "std::map of std::forward\\_list"]
set logscale xy
set xrange [500:*]
set format x "10^{%L}"
set xlabel "values pushed into a fresh container (release included)"
set grid xtics ytics mytics
set key top left
set multiplot layout 1,3 title "Push: nanoseconds per value (lower is better)"
do for [order in "rising falling random"] {
  set title order." values"
  set ylabel (order eq "rising" ? "ns per value" : "")
  plot for [i=1:|containers|] sprintf('%s/push_%s__%s.dat', dir, order, containers[i]) \
       using 1:2 with linespoints lw 2 pt 7 title titles[i]
}
unset multiplot
