# mixture_test(fit, R = 199) at n = 1000 on one-line data, on one core (the
# replicates run in the session: no future plan), for bench/perf/accelerate.R's
# comparison of two installed trees:
#
#   R_LIBS=LIB Rscript bench/perf/accelerate_mixture_test.R [data sets]
#
# Prints, for each data set (seeds 1, 2, ...; default 3), the seconds, the
# p-value and how many replicates were not usable.
suppressMessages(library(quorvane))
args <- commandArgs(TRUE)
sets <- if (length(args)) as.integer(args[1L]) else 3L
for (s in seq_len(sets)) {
    set.seed(s)
    x <- runif(1000, 0, 10)
    d <- data.frame(x = x, y = 2 + 0.5 * x + rnorm(1000))
    fit <- suppressWarnings(ridge_moe(y ~ x, d))
    set.seed(100 + s)
    t <- system.time(mt <- suppressWarnings(mixture_test(fit, R = 199)))
    cat(sprintf("set %d: %.2f s, p = %.4f, stat = %.4f, not usable %d\n", s,
                t[["elapsed"]], mt$p.value, mt$statistic,
                sum(mt$state != "usable")))
}
