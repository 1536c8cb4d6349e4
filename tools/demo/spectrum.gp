# Draws the demo's picture from the numbers quillfen-demo writes.
# Set on the command line: data (folder, ending in /), picture, width, height, processed_title.

set terminal pngcairo size width, height noenhanced font "DejaVu Sans,13" background rgb "white"
set output picture
set encoding utf8
dry_colour = "#3366aa"
processed_colour = "#e8602c"

set multiplot

# The average spectrum of each file, dry and processed on one plot, with the
# notes a bass player knows on the frequency axis.
set size 1, 0.46
set origin 0, 0.54
set lmargin 11
set rmargin 13
set title "Average spectrum below 500 Hz" font ",16"
set logscale x
set xrange [16:500]
set xtics ("E0\n20.6 Hz" 20.6, "A0\n27.5" 27.5, "E1\n41.2" 41.2, "A1\n55" 55, "E2\n82.4" 82.4, \
           "A2\n110" 110, "E3\n165" 164.8, "A3\n220" 220, "E4\n330" 329.6, "A4\n440" 440)
set ylabel "level (dB)"
set yrange [-80:-10]
set grid xtics ytics lc rgb "#dddddd"
set key top right box opaque samplen 2 spacing 1.3
# The riff's lowest note is E1: what lies below it comes from the octave voices.
set object 1 rectangle from 16, graph 0 to 39, graph 1 fillcolor rgb "#f3eee0" fillstyle solid noborder behind
set label 1 "below the riff's lowest note:\nthe octave voices" at 17.5, graph 0.93 font ",11" textcolor rgb "#806020"
plot data."spectra.dat" using 1:2 with lines lw 2 lc rgb dry_colour title "dry bass", \
     data."spectra.dat" using 1:3 with lines lw 2 lc rgb processed_colour title processed_title

# A spectrogram of each, the dry one above: time across, notes up.
unset object 1
unset label 1
unset grid
unset key
unset logscale x
set xrange [*:*]
set autoscale xfix
set yrange [16:71]
set ytics ("E0" 16, "E1" 28, "A1" 33, "E2" 40, "A2" 45, "E3" 52, "A3" 57, "E4" 64)
set ylabel "note"
set xtics auto
set cbrange [-90:-20]
set cblabel "dB"
set palette defined (0 "#000004", 1 "#3b0f70", 2 "#8c2981", 3 "#de4968", 4 "#fe9f6d", 5 "#fcfdbf")

set size 1, 0.27
set origin 0, 0.27
set title "Dry bass over time" font ",15" textcolor rgb dry_colour
plot data."dry.dat" using 1:2:3 with image

set origin 0, 0
set title processed_title." over time" font ",15" textcolor rgb processed_colour
set xlabel "time (s)"
plot data."processed.dat" using 1:2:3 with image

unset multiplot
