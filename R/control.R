# The two arguments through which a fit is steered: the control list
# (ridge_moe_control(), the one place its defaults live) and the starting
# values (`start`, a list or a fit).

# The routine stops on a summed squared change of its parameters, on the
# standardised scale by default; the remaining distance to the optimum, in
# standard errors, grows with sqrt(n) at a fixed tol, and 1e-12 leaves a
# Newton decrement near 2e-5 at n = 10^6 (1e-8 gave 0.12).  Slow fits need
# several hundred passes at that tol (Old Faithful: 372).
#
# start_tol is the tolerance of the random starts' short runs (several
# starts): a squared change of 1e-6 per pass moves the log-likelihood by
# about n 1e-6 information units, of the order of the relative change of
# 1e-6 at which flexmix ends each of its runs by default.
#
# screen_rows caps the rows that the default start's screen runs on (an
# evenly spaced subset beyond it).  accelerate = TRUE drives the routine
# with Newton steps between its calls (R/accelerate.R); FALSE runs the
# EM passes as they are, in one call.
#
# retries bounds the reruns of a lost job of many fits (R/dispatch.R): a
# fit's numbers do not depend on it, only whether a call whose workers are
# lost ends with its result or with an error.
ridge_moe_control <- function(tol = 1e-12, maxit = 1000L, maxit_inner = 20L,
                              start_tol = 1e-6, screen_rows = 500L,
                              accelerate = TRUE, retries = 2L)
    control_checked(list(tol = tol, maxit = maxit, maxit_inner = maxit_inner,
                         start_tol = start_tol, screen_rows = screen_rows,
                         accelerate = accelerate, retries = retries), "")

# Every entry of a complete control list checked and coerced; `prefix`
# ("control$" for a fit's argument) names the entries in messages.
control_checked <- function(ctl, prefix)
{
    nm <- function(entry) paste0(prefix, entry)
    ctl$tol <- check_number(ctl$tol, nm("tol"), lower = 0)
    ctl$maxit <- check_limit(ctl$maxit, nm("maxit"))
    ctl$maxit_inner <- check_limit(ctl$maxit_inner, nm("maxit_inner"))
    ctl$start_tol <- check_number(ctl$start_tol, nm("start_tol"), lower = 0)
    ctl$screen_rows <- check_limit(ctl$screen_rows, nm("screen_rows"),
                                   lower = 1L)
    check_flag(ctl$accelerate, nm("accelerate"))
    ctl$retries <- check_limit(ctl$retries, nm("retries"))
    ctl
}

# The control list of a fit: `control`, a list naming any of the entries
# of ridge_moe_control() (its result among them), over the defaults.
check_control <- function(control)
{
    known <- names(formals(ridge_moe_control))
    if (!is.list(control) || is.object(control))
        stop_arg("'control' must be a list, not ", describe(control))
    nms <- names(control)
    if (length(control) > 0L && (is.null(nms) || any(nms == "")))
        stop_arg("every element of 'control' must be named ",
                 "(", paste(known, collapse = ", "), ")")
    unknown <- setdiff(nms, known)
    if (length(unknown))
        stop_arg("unknown 'control' element", if (length(unknown) > 1L) "s",
                 ": ", paste(unknown, collapse = ", "),
                 " (known: ", paste(known, collapse = ", "), ")")
    if (anyDuplicated(nms))
        stop_arg("'control' names ", nms[anyDuplicated(nms)], " twice")
    ctl <- lapply(formals(ridge_moe_control), eval, baseenv())
    ctl[nms] <- control
    control_checked(ctl, "control$")
}

# The starting values a fit's `start` gives, each checked against the
# design x (named `xname` in messages), as a list of the five entries
# beta1, beta2, gate_intercept, gate_coef and sigma on the data's scale,
# NULL where not given.  `start` is NULL, a list naming any of them, or a
# "ridge_moe" fit, whose estimate it takes (its experts, the gate as the
# routine splits it, its sd), so that a fit started from another ends
# where that one ended, to within the routine's tolerance (its fit$start
# reproduces it bit for bit).
start_values <- function(start, x, xname)
{
    entries <- c("beta1", "beta2", "gate_intercept", "gate_coef", "sigma")
    out <- setNames(vector("list", 5L), entries)
    if (is.null(start)) return(out)
    if (inherits(start, "ridge_moe")) {
        if (start$p != ncol(x))
            stop_arg("'start' is a fit with ", start$p, " coefficient",
                     if (start$p != 1L) "s", " per expert, where ", xname,
                     " has ", ncol(x), " column", if (ncol(x) != 1L) "s")
        # taken by column name where x names its columns, else by position
        b <- start$coefficients
        g <- start$gate_split$coef
        if (is.null(colnames(x))) {
            b <- unname(b)
            g <- unname(g)
        }
        start <- list(beta1 = b[, 1L], beta2 = b[, 2L],
                      gate_intercept = start$gate_split$intercept,
                      gate_coef = g, sigma = start$sigma)
        if (!all(is.finite(unlist(start))))
            stop_arg("'start' is a fit whose estimate is not finite: it ",
                     "gives no starting values")
    }
    if (!is.list(start) || is.object(start))
        stop_arg("'start' must be a list naming any of ",
                 paste(entries, collapse = ", "), ", or a fit of ",
                 "ridge_moe(), not ", describe(start))
    nms <- names(start)
    if (length(start) && (is.null(nms) || anyNA(nms) || any(nms == "")))
        stop_arg("every entry of 'start' must be named (",
                 paste(entries, collapse = ", "), ")")
    unknown <- setdiff(nms, entries)
    if (length(unknown))
        stop_arg("unknown 'start' entr", if (length(unknown) > 1L) "ies"
                 else "y", ": ", paste(unknown, collapse = ", "),
                 " (known: ", paste(entries, collapse = ", "), ")")
    if (anyDuplicated(nms))
        stop_arg("'start' names ", nms[anyDuplicated(nms)], " twice")
    xnames <- colnames(x)
    if (is.null(xnames) || anyNA(xnames) || any(xnames == ""))
        xnames <- paste0("x", seq_len(ncol(x)))
    for (nm in intersect(c("beta1", "beta2", "gate_coef"), nms))
        out[[nm]] <- check_start(start[[nm]], paste0("start$", nm), xnames,
                                 xname)
    if (!is.null(start$gate_intercept))
        out$gate_intercept <- check_vector(start$gate_intercept,
                                           "start$gate_intercept", 1L,
                                           per = "gate")
    if (!is.null(start$sigma))
        out$sigma <- check_number(start$sigma, "start$sigma", lower = 0,
                                  strict = TRUE)
    out
}
