# Figures of the store benchmark. Variables set by scripts/bench.sh:
#   disk, shm    folders holding scaling.tsv and threads.tsv (shm may be "")
#   output       the PNG to write
set terminal pngcairo size 1400,560 font "DejaVu Sans,11"
set output output
set multiplot layout 1,2 title "vxbak store benchmark"

set title "Per-backup time against the backups held"
set logscale xy
set xlabel "backups held"
set ylabel "µs per backup"
set key outside bottom center horizontal
set grid
set xtics (256, 1024, 4096, 16384, 65535)
set offsets graph 0.05, graph 0.05, 0, 0
has_shm = strlen(shm) > 0
plot disk."/scaling.tsv" using 1:2 with linespoints lw 2 pt 7 title "Backup (disk)", \
     disk."/scaling.tsv" using 1:3 with linespoints lw 2 pt 5 title "listing (disk)", \
     disk."/scaling.tsv" using 1:4 with linespoints lw 2 pt 9 title "GetSummary (disk)", \
     disk."/scaling.tsv" using 1:5 with linespoints lw 2 pt 11 title "RemoveAll (disk)", \
     disk."/scaling.tsv" using 1:6 with linespoints lw 2 pt 13 title "Purge (disk)", \
     (has_shm ? shm."/scaling.tsv" : disk."/scaling.tsv") using 1:(has_shm ? $2 : NaN) with linespoints dt 2 lc 1 pt 6 title (has_shm ? "Backup (/dev/shm)" : ""), \
     (has_shm ? shm."/scaling.tsv" : disk."/scaling.tsv") using 1:(has_shm ? $5 : NaN) with linespoints dt 2 lc 4 pt 10 title (has_shm ? "RemoveAll (/dev/shm)" : "")

unset logscale
set title "Backup of the largest file against deflate threads"
set xlabel "deflate threads"
set ylabel "seconds"
set xtics (1, 2, 4, 8)
set yrange [0:*]
plot disk."/threads.tsv" using 1:2 with linespoints lw 2 pt 7 title "Backup (disk)", \
     disk."/threads.tsv" using 1:3 with lines lw 2 dt 3 title "md5sum + zip -8 -P (disk)", \
     (has_shm ? shm."/threads.tsv" : disk."/threads.tsv") using 1:(has_shm ? $2 : NaN) with linespoints dt 2 lc 1 pt 6 title (has_shm ? "Backup (/dev/shm)" : "")
unset multiplot
