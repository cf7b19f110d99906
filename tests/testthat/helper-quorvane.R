# Shared data and helpers of the quorvane tests.

# Every .C buffer gets guard bytes that R checks after the call, so a write
# past the end of an output buffer fails the test that made it.
options(CBoundsCheck = TRUE)

# The worked example: two observations on each of two lines through the
# origin, so that the converged experts are the least-squares lines through
# their own pairs of points.
we <- list(x = matrix(c(1, 2, 3, 4), ncol = 1, dimnames = list(NULL, "x")),
           y = c(1.1, 1.9, -3.2, -3.9))
we_fit <- function(maxit = 100)
    ridge_moe(we$x, we$y, start = list(beta1 = 0.5, beta2 = -0.5,
                                       gate_intercept = 0, gate_coef = 0,
                                       sigma = 1), lambda = 1,
              control = list(tol = 1e-8, maxit = maxit, maxit_inner = 20),
              standardize = FALSE)

# Ridge_MOE_EM called directly, every buffer built by hand; `PACKAGE`
# chooses the library.  Returns the two output buffers.
raw_fit <- function(y, x, dims, gate_icpt, gate_coef, beta1, beta2, sigma,
                    lambda, tol, PACKAGE = "quorvane")
{
    p <- dims[2]
    res <- .C("Ridge_MOE_EM", as.double(y), as.double(x), as.integer(dims),
              as.double(gate_icpt), as.double(gate_coef), as.double(beta1),
              as.double(beta2), as.double(sigma), as.double(lambda),
              as.double(tol), out_gate_coef = double(p),
              out_beta = double(2 * p), NAOK = TRUE, PACKAGE = PACKAGE)
    res[c("out_gate_coef", "out_beta")]
}

# Bit-for-bit equality of doubles: NaN payloads and the sign of zero count.
same_bits <- function(a, b) identical(a, b, num.eq = FALSE, single.NA = FALSE)

# Two regimes with a known truth.  Expert 1: y = a1 + b1 x; expert 2:
# y = a2 + b2 x; observation i comes from expert 1 with probability
# plogis(g0 + g1 x).  Uses (and restores nothing of) the caller's RNG.
two_regimes <- function(n, seed, a = c(1, 9), b = c(1.5, -0.8),
                        g = c(-3, 0.6), sd = 0.7)
{
    set.seed(seed)
    x <- runif(n, 0, 10)
    from1 <- runif(n) < plogis(g[1] + g[2] * x)
    y <- ifelse(from1, a[1] + b[1] * x, a[2] + b[2] * x) + rnorm(n, sd = sd)
    data.frame(x = x, y = y)
}

# Evaluates `expr` and reports whether the compiled routine was reached
# and what the evaluation gave (its value or the error).
reaches_routine <- function(expr)
{
    ns <- asNamespace("quorvane")
    hit <- FALSE
    suppressMessages(trace("ridge_moe_em", where = ns, print = FALSE,
                           tracer = function() hit <<- TRUE))
    on.exit(suppressMessages(untrace("ridge_moe_em", where = ns)))
    result <- tryCatch(expr, error = function(e) e)
    list(hit = hit, result = result)
}

# The value of `expr` (a fit, say) and the messages of the warnings it
# gave, which are muffled.
fit_and_warnings <- function(expr)
{
    msgs <- character()
    fit <- withCallingHandlers(expr, warning = function(w) {
        msgs <<- c(msgs, conditionMessage(w))
        invokeRestart("muffleWarning")
    })
    list(fit = fit, warnings = msgs)
}

# A gate that rises along x between two crossing lines, 200 rows.
edge_data <- function()
{
    set.seed(1)
    n <- 200
    x <- runif(n, 0, 10)
    y <- ifelse(runif(n) < plogis(-3 + 0.6 * x), 1 + 1.5 * x, 9 - 0.8 * x) +
        rnorm(n, sd = 0.7)
    data.frame(x = x, y = y)
}

# One response mistyped far above both experts.  With enough rows the
# error sd stays near that of the others, so the row lies over 40 sds away.
outlier_data <- function(row = 17L)
{
    d <- two_regimes(3000, seed = 7)
    d$y[row] <- max(1 + 1.5 * d$x[row], 9 - 0.8 * d$x[row]) + 100 * 0.7
    d
}
