# The growth per change of what a host keeps, fitted from lines of samples: changes, then the
# host's descriptors (/proc/PID/fd), the same from fdinfo, its resident kB (VmRSS) and the same
# from smaps_rollup. The first fifth is left out (the first graphs and the kept films settle
# there); each column's least-squares slope is printed beside its first-to-last difference.
  { n++; x[n] = $1; for (c = 2; c <= 5; c++) y[c, n] = $c }
  END {
    if (n < 3) { print "too few samples"; exit 1 }
    from = int(n / 5) + 1
    if (n - from < 2) from = 1
    split("fds fdinfo rss_kB smaps_rss_kB", name, " ")
    for (c = 2; c <= 5; c++) {
      m = 0; sx = 0; sy = 0; sxx = 0; sxy = 0
      for (i = from; i <= n; i++) {
        m++; sx += x[i]; sy += y[c, i]; sxx += x[i] * x[i]; sxy += x[i] * y[c, i]
      }
      slope = (m * sxy - sx * sy) / (m * sxx - sx * sx)
      ends = (y[c, n] - y[c, from]) / (x[n] - x[from])
      printf "growth per change, %-12s fitted %.4f, first to last %.4f (%d samples, changes %d..%d, %s %d..%d)\n",
        name[c - 1], slope, ends, m, x[from], x[n], name[c - 1], y[c, from], y[c, n]
    }
  }
