# The R package's compiled routine (built by R CMD INSTALL at R's flags,
# -O2) against the CMake Release build's quorvane.so, in one R session:
#
#   Rscript bench/perf/package_vs_cmake.R LIBDIR CMAKE_SO [ROUNDS [SIZES]]
#
# LIBDIR holds the installed package.  For each size the same .C call is
# made through both libraries, alternating which goes first, ROUNDS times
# (default 3); both must return the same bits.  Prints the medians and the
# median of the rounds' own ratios package / CMake.  Wide sizes run with a
# pass limit of 2, narrow ones to convergence (limit 200).  SIZES, e.g.
# 20000x100,5000x500, keeps only those of the sizes below (default all).
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) >= 2)
lib <- args[[1]]
cmake_so <- args[[2]]
rounds <- if (length(args) >= 3) as.integer(args[[3]]) else 3L
only <- if (length(args) >= 4) strsplit(args[[4]], ",")[[1]] else NULL

pkg_so <- file.path(lib, "quorvane", "libs", "quorvane.so")
stopifnot(file.exists(pkg_so), file.exists(cmake_so))
# Both libraries are loaded side by side; each .C call names its own.
pkg <- dyn.load(pkg_so, local = TRUE)
cm <- dyn.load(cmake_so, local = TRUE)
sym_pkg <- getNativeSymbolInfo("Ridge_MOE_EM", pkg)
sym_cm <- getNativeSymbolInfo("Ridge_MOE_EM", cm)

problem <- function(n, p, maxit) {
  set.seed(n + p)
  x <- cbind(1, matrix(rnorm(n * (p - 1)), n, p - 1))
  z <- runif(n) < plogis(-0.3 + 1.2 * x[, 2] - 0.8 * x[, 3])
  b1 <- c(1, 2, -1, rep(0.1, p - 3))
  b2 <- c(-1, -1.5, 0.5, rep(-0.1, p - 3))
  y <- ifelse(z, x %*% b1, x %*% b2) + 0.5 * rnorm(n)
  list(y = as.double(y), x = as.double(x),
       dims = as.integer(c(n, p, 0, 0, 0, 2, maxit, 20)),
       gi = 0, gc = c(0, 0.5, -0.5, rep(0, p - 3)),
       b1 = b1 + 0.1, b2 = b2 - 0.1)
}

# Seconds per call, over enough calls (20000 / n) to outlast the clock's
# resolution.
call <- function(sym, pb) {
  p <- pb$dims[2]
  k <- max(1L, as.integer(2e4 / pb$dims[1]))
  t <- system.time(for (i in seq_len(k))
    r <- .C(sym, pb$y, pb$x, pb$dims, pb$gi, pb$gc, pb$b1, pb$b2,
            1, 1, 1e-8, og = double(p), ob = double(2 * p)))[["elapsed"]]
  list(t = t / k, out = c(r$og, r$ob))
}

sizes <- list(c(1000, 3, 200), c(1e5, 3, 200), c(1e5, 10, 200), c(1e6, 3, 200),
              c(2e4, 50, 2), c(2e4, 100, 2), c(2e4, 200, 2), c(5e3, 500, 2))
if (!is.null(only)) {
  sizes <- Filter(function(s) sprintf("%dx%d", as.integer(s[1]), as.integer(s[2])) %in% only, sizes)
  stopifnot(length(sizes) > 0)
}
cat(sprintf("package %s\ncmake   %s\n%d rounds, medians of seconds per call\n\n",
            pkg_so, cmake_so, rounds))
cat(sprintf("%8s %4s %6s %10s %10s %8s\n", "n", "p", "limit", "package", "cmake", "ratio"))
for (s in sizes) {
  pb <- problem(s[1], s[2], s[3])
  tp <- tc <- numeric(rounds)
  for (r in seq_len(rounds)) {
    if (r %% 2) {
      a <- call(sym_pkg, pb); b <- call(sym_cm, pb)
    } else {
      b <- call(sym_cm, pb); a <- call(sym_pkg, pb)
    }
    if (!identical(a$out, b$out)) stop("the two libraries disagree at n = ", s[1], ", p = ", s[2])
    tp[r] <- a$t
    tc[r] <- b$t
  }
  cat(sprintf("%8d %4d %6d %10.4f %10.4f %8.3f\n", as.integer(s[1]), as.integer(s[2]),
              as.integer(s[3]), median(tp), median(tc), median(tp / tc)))
}
