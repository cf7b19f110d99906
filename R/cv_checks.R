# Checks of the arguments that govern many fits (the number of starts, the
# penalty grid, the folds).  Each stops with a message that names the
# argument, before any fit runs.

# With the sizes n and p of the data, nstart is also bounded by what the
# call can hold: every start keeps its starting values, its numbers and
# its row of the table until the best is chosen, about start_bytes(p)
# bytes, and the starts may take at most half of the memory available.
check_nstart <- function(nstart, n = NULL, p = NULL)
{
    ok <- is.numeric(nstart) && !is.object(nstart) && length(nstart) == 1L &&
        is.null(dim(nstart)) && is.finite(nstart) && nstart >= 1 &&
        nstart == floor(nstart) && nstart <= .Machine$integer.max
    if (!ok) {
        got <- if (length(nstart) == 1L && is.atomic(nstart) &&
                   (is.numeric(nstart) || is.na(nstart))) format(nstart)
               else describe(nstart)
        stop_arg("'nstart' must be a whole number >= 1, not ", got)
    }
    # one start always fits: the bound below is never under 1
    if (!is.null(p) && nstart > 1) {
        avail <- memory_available()
        most <- max(1, floor(avail / 2 / start_bytes(p)))
        if (nstart > most)
            stop_arg("'nstart' = ", format(nstart), " is more starts than ",
                     "this call can hold: each keeps about ",
                     format_bytes(start_bytes(p)), " until the best is ",
                     "chosen, ", format_bytes(nstart * start_bytes(p)),
                     " in all, and about ", format_bytes(avail), " of memory ",
                     "is available; use at most ", format(most, big.mark = ","),
                     " (a few dozen starts are usually plenty)")
    }
    as.integer(nstart)
}

# The bytes one start keeps (measured: about 2700 at p = 3), with room for
# the copies of its job made while the starts run.
start_bytes <- function(p) 2 * (2600 + 64 * as.double(p))

# The memory available to this session in bytes: the system's available
# memory (Linux: MemAvailable in /proc/meminfo) and R's own limit on its
# vector heap, whichever is smaller; 8 GiB where neither is known.
memory_available <- function()
{
    avail <- Inf
    info <- tryCatch(suppressWarnings(readLines("/proc/meminfo", n = 10L)),
                     error = function(e) character())
    line <- grep("^MemAvailable:", info, value = TRUE)
    if (length(line) == 1L) {
        kb <- suppressWarnings(as.double(gsub("[^0-9]", "", line)))
        if (is.finite(kb) && kb > 0) avail <- kb * 1024
    }
    vmax <- tryCatch(mem.maxVSize() * 1024^2, error = function(e) Inf)
    if (is.finite(vmax) && vmax > 0) avail <- min(avail, vmax)
    if (!is.finite(avail)) avail <- 8 * 1024^3
    avail
}

format_bytes <- function(b)
{
    units <- c("bytes", "kB", "MB", "GB", "TB", "PB")
    k <- max(0, min(length(units) - 1, floor(log(max(b, 1), 1024))))
    paste(format(signif(b / 1024^k, 2L)), units[k + 1L])
}

# A grid given by the user: finite, non-negative, without repeats.  It is
# returned in decreasing order, as glmnet orders its grid, so that the
# curve is read from the most penalised fit to the least.
check_lambda_grid <- function(lambda)
{
    if (!is.numeric(lambda) || is.object(lambda) || length(lambda) < 1L ||
        (!is.null(dim(lambda)) && length(dim(lambda)) > 1L &&
         !any(dim(lambda) == length(lambda))))
        stop_arg("'lambda' must be a numeric vector of penalties, not ",
                 describe(lambda))
    lambda <- as.double(lambda)
    if (anyNA(lambda)) stop_arg("'lambda' has missing values")
    if (any(!is.finite(lambda))) stop_arg("'lambda' has infinite values")
    if (any(lambda < 0))
        stop_arg("'lambda' has negative values (",
                 format(lambda[lambda < 0][1L]), "): a penalty is >= 0")
    if (anyDuplicated(lambda))
        stop_arg("'lambda' has duplicated values (",
                 format(lambda[anyDuplicated(lambda)]), ")")
    sort(lambda, decreasing = TRUE)
}

check_nlambda <- function(nlambda)
{
    ok <- is.numeric(nlambda) && !is.object(nlambda) &&
        length(nlambda) == 1L && is.finite(nlambda) && nlambda >= 1 &&
        nlambda == floor(nlambda) && nlambda <= 1e6
    if (!ok)
        stop_arg("'nlambda' must be a whole number between 1 and 1e6, not ",
                 if (is.numeric(nlambda) && length(nlambda) == 1L)
                     format(nlambda) else describe(nlambda))
    as.integer(nlambda)
}

# Fold ids: `foldid` as given (any labels; each distinct value is one fold)
# or drawn here, in the calling session, as cv.glmnet draws them: a random
# permutation of 1..nfolds repeated to length n.  Every training set (the
# rows outside one fold) must determine both experts and the gate: at
# least 2 (p + 1) rows and covariates of full rank there.  Returns the
# fold ids as integers 1..K.
make_folds <- function(n, nfolds, foldid, x, xname = "'x'")
{
    p <- ncol(x)
    if (!is.null(foldid)) {
        if ((!is.numeric(foldid) && !is.factor(foldid)) ||
            (!is.null(dim(foldid)) && !is.factor(foldid)))
            stop_arg("'foldid' must be a vector of fold labels, not ",
                     describe(foldid))
        if (length(foldid) != n)
            stop_arg("'foldid' has length ", length(foldid), " but there ",
                     if (n == 1L) "is " else "are ", n, " complete ",
                     "observation", if (n != 1L) "s")
        if (anyNA(foldid)) stop_arg("'foldid' has missing values")
        foldid <- match(foldid, sort(unique(foldid)))
        nfolds <- max(foldid)
        if (nfolds < 2L)
            stop_arg("'foldid' names only one fold: cross-validation needs ",
                     "at least 2")
    } else {
        ok <- is.numeric(nfolds) && !is.object(nfolds) &&
            length(nfolds) == 1L && is.finite(nfolds) &&
            nfolds == floor(nfolds)
        if (!ok)
            stop_arg("'nfolds' must be a whole number, not ",
                     if (is.numeric(nfolds) && length(nfolds) == 1L)
                         format(nfolds) else describe(nfolds))
        if (nfolds < 2 || nfolds > n)
            stop_arg("'nfolds' must be between 2 and the number of ",
                     "observations (", n, "), not ", format(nfolds))
        nfolds <- as.integer(nfolds)
        foldid <- sample(rep_len(seq_len(nfolds), n))
    }
    need <- 2L * (p + 1L)
    for (k in seq_len(nfolds)) {
        train <- foldid != k
        m <- sum(train)
        if (m < need)
            stop_arg("fold ", k, " of 'foldid' leaves ", m, " training row",
                     if (m != 1L) "s", ", fewer than the ", need, " that two ",
                     "experts and a gate on ", p, " covariate",
                     if (p != 1L) "s", " need: use fewer folds")
        if (qr(x[train, , drop = FALSE])$rank < p)
            stop_arg("fold ", k, " of 'foldid' leaves training rows whose ",
                     "columns of ", xname, " are collinear: use fewer folds ",
                     "or other fold ids")
    }
    foldid
}
