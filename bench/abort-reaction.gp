# Abort reaction against the moment of the request: a saw-tooth that the
# worker's 50 ms slices cut off, always below one slice plus 2 ms.
set terminal pngcairo size 800,420 font "DejaVu Sans,10"
set datafile separator ","
set key top center horizontal
set grid ytics
set xlabel "abort requested at (ms after the start click)"
set ylabel "request to finished handled (ms)"
set yrange [0:70]
set autoscale xfixmax
set xrange [0:*]
set title "Abort reaction, 5000 ms run in 50 ms slices"
plot ARG1 using 1:2 skip 1 with points pt 7 ps 0.9 lc rgb "#2F6EA8" title "reaction", \
     50 with lines dt 2 lc rgb "#3DAA55" title "one slice (50 ms)", \
     52 with lines lw 2 lc rgb "#C0392B" title "limit: slice + 2 ms"
