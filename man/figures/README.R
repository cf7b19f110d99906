# Writes the figure of the README and prints the summary shown beside it:
#
#   R_LIBS=build/rlib Rscript man/figures/README.R
#
# Two regimes with a known truth: expert 1 rises, expert 2 falls, and the
# gate hands large x to expert 1, P(expert 1 | x) = plogis(-4 + 0.8 x).
library(quorvane)
set.seed(20240611)
n <- 300
x <- runif(n, 0, 10)
from1 <- runif(n) < plogis(-4 + 0.8 * x)
y <- ifelse(from1, 1 + 1.5 * x, 9 - 0.8 * x) + rnorm(n, sd = 0.7)
d <- data.frame(x = x, y = y)
fit <- ridge_moe(y ~ x, data = d)
print(summary(fit))

out <- file.path(dirname(sub("^--file=", "",
                             grep("^--file=", commandArgs(FALSE),
                                  value = TRUE)[1L])), "README-plot.png")
png(out, width = 800, height = 560, res = 110)
plot(fit)
invisible(dev.off())
cat("Plot written to", normalizePath(out), "\n")
