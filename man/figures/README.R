# Writes the figure of the README and the numbers printed beside it:
#
#   R_LIBS=build/rlib Rscript man/figures/README.R
#
# The numbers are written into README.md itself, between the markers
# <!-- README.R: NAME --> and <!-- /README.R: NAME -->, so that they are
# the output of the installed package's code and stay true after a change
# of a default; the script also prints them.
#
# Two regimes with a known truth: expert 1 rises, expert 2 falls, and the
# gate hands large x to expert 1, P(expert 1 | x) = plogis(-4 + 0.8 x).
library(quorvane)
script <- normalizePath(sub("^--file=", "",
                            grep("^--file=", commandArgs(FALSE),
                                 value = TRUE)[1L]))
here <- dirname(script)
readme <- file.path(here, "..", "..", "README.md")

set.seed(20240611)
n <- 300
x <- runif(n, 0, 10)
from1 <- runif(n) < plogis(-4 + 0.8 * x)
y <- ifelse(from1, 1 + 1.5 * x, 9 - 0.8 * x) + rnorm(n, sd = 0.7)
d <- data.frame(x = x, y = y)
fit <- ridge_moe(y ~ x, data = d)
shown <- capture.output(print(summary(fit)))
shown <- shown[seq(grep("^Expert 1 coefficients", shown)[1L],
                   length(shown))]
# the legend of the significance stars and the closing remark stay out
shown <- shown[!grepl("^(---|Signif\\. codes)", shown)]
keep <- seq_len(max(grep("^Penalised log-likelihood", shown)))
summary_block <- paste0("    ", shown[keep])
summary_block <- sub("^ +$", "", summary_block)

ff <- ridge_moe(eruptions ~ waiting, data = faithful)
ll <- logLik(ff)
faithful_block <- c(
    "    fit <- ridge_moe(eruptions ~ waiting, data = faithful)",
    sprintf("    sigma(fit)                      # %s",
            format(sigma(ff), digits = 6L)),
    sprintf("    logLik(fit)                     # 'log Lik.' %s (df=%d); AIC(), BIC()",
            format(as.numeric(ll), digits = 7L), attr(ll, "df")),
    sprintf("    c(fit$converged, fit$decrement) # %s, Newton decrement %s <= 0.01",
            ff$converged, formatC(ff$decrement, format = "e", digits = 1L)),
    "    predict(fit, data.frame(waiting = 60), type = \"gate\")")

replace_block <- function(lines, name, block)
{
    open <- grep(paste0("<!-- README.R: ", name, " -->"), lines, fixed = TRUE)
    close <- grep(paste0("<!-- /README.R: ", name, " -->"), lines,
                  fixed = TRUE)
    if (length(open) != 1L || length(close) != 1L || close < open)
        stop("README.md has no single block '", name, "'", call. = FALSE)
    c(lines[seq_len(open)], "", block, "", lines[close:length(lines)])
}
if (file.exists(readme)) {
    lines <- readLines(readme)
    lines <- replace_block(lines, "faithful", faithful_block)
    lines <- replace_block(lines, "summary", summary_block)
    writeLines(lines, readme)
    cat("README.md's numbers rewritten\n")
}
cat(faithful_block, "", summary_block, sep = "\n")

out <- file.path(here, "README-plot.png")
png(out, width = 800, height = 560, res = 110)
plot(fit)
invisible(dev.off())
cat("Plot written to", normalizePath(out), "\n")
