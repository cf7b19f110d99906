# Checks of the arguments that govern many fits (the number of starts, the
# penalty grid, the folds).  Each stops with a message that names the
# argument, before any fit runs.

# With the sizes n and p of the data, nstart is also bounded by what the
# call can hold: every start keeps its starting values, its numbers and
# its row of the table until the best is chosen, about start_bytes(p)
# bytes, and the starts may take at most half of the memory the session
# may still take (memory_available(): the machine's, its address-space
# limit's and its control group's, whichever is least).
check_nstart <- function(nstart, n = NULL, p = NULL)
{
    ok <- is.numeric(nstart) && !is.object(nstart) && length(nstart) == 1L &&
        is.null(dim(nstart)) && is.finite(nstart) && nstart >= 1 &&
        nstart == floor(nstart) && nstart <= .Machine$integer.max
    if (!ok) {
        got <- if (length(nstart) == 1L && is.atomic(nstart) &&
                   is.null(dim(nstart)) &&
                   (is.numeric(nstart) || is.na(nstart))) format(nstart)
               else describe_number(nstart)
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

# The bytes one start keeps (its numbers and its row of the starts' table,
# about 2600 plus 64 per column), with room for the copies of its job made
# while the starts run.
start_bytes <- function(p) 2 * (2600 + 64 * as.double(p))

# The memory this session may still take, in bytes: the smallest of the
# machine's available memory, what the process's address-space limit
# leaves above its present size, what its control group's memory limit
# leaves above the group's present use, and R's own limit on its vector
# heap; 8 GiB where none is known.  The files are read by
# memory_files() and parsed by memory_bound().
memory_available <- function()
{
    avail <- memory_bound(memory_files())
    vmax <- tryCatch(mem.maxVSize() * 1024^2, error = function(e) Inf)
    if (is.finite(vmax) && vmax > 0) avail <- min(avail, vmax)
    if (!is.finite(avail)) avail <- 8 * 1024^3
    avail
}

# The texts memory_bound() reads (character() for a file that is absent):
# /proc/meminfo, /proc/self/limits, /proc/self/status, /proc/self/cgroup,
# and the limit and the use of the process's memory control group, v2
# (memory.max, memory.current) or v1 (memory.limit_in_bytes,
# memory.usage_in_bytes), under the group's path or, where the group's
# own directory is mounted as the root (a container), at the root.
memory_files <- function(root = "/sys/fs/cgroup", proc = "/proc")
{
    read <- function(f) tryCatch(suppressWarnings(readLines(f, n = 200L)),
                                 error = function(e) character())
    cg <- read(file.path(proc, "self", "cgroup"))
    v2 <- sub("^0::", "", grep("^0::", cg, value = TRUE))
    v1 <- sub("^[0-9]+:([^:]*,)?memory(,[^:]*)?:", "",
              grep("^[0-9]+:([^:]*,)?memory(,[^:]*)?:", cg, value = TRUE))
    first <- function(dirs, f) {
        for (d in unique(dirs)) {
            v <- read(file.path(d, f))
            if (length(v)) return(v)
        }
        character()
    }
    d2 <- file.path(root, c(v2, ""))
    d1 <- file.path(root, "memory", c(v1, ""))
    list(meminfo = read(file.path(proc, "meminfo")),
         limits = read(file.path(proc, "self", "limits")),
         status = read(file.path(proc, "self", "status")),
         group_max = c(first(d2, "memory.max"),
                       first(d1, "memory.limit_in_bytes"))[1L],
         group_use = c(first(d2, "memory.current"),
                       first(d1, "memory.usage_in_bytes"))[1L])
}

# The bound from the texts of memory_files() (any may be missing or NA):
# MemAvailable of meminfo; the soft "Max address space" of limits less
# VmSize of status; the group's limit less its use ("max", or v1's
# near-2^63 value for no limit, bounds nothing).  Inf when none bounds.
memory_bound <- function(files)
{
    num <- function(v) {
        v <- suppressWarnings(as.double(v))
        if (length(v) == 1L && is.finite(v) && v >= 0) v else NA_real_
    }
    field_kb <- function(lines, key) {
        line <- grep(paste0("^", key, ":"), lines, value = TRUE)
        if (length(line) != 1L) return(NA_real_)
        1024 * num(gsub("[^0-9]", "", line))
    }
    bounds <- field_kb(files$meminfo, "MemAvailable")
    as_line <- grep("^Max address space", files$limits, value = TRUE)
    if (length(as_line) == 1L) {
        soft <- num(strsplit(trimws(sub("^Max address space", "", as_line)),
                             "[[:space:]]+")[[1L]][1L])
        used <- field_kb(files$status, "VmSize")
        if (is.na(used)) used <- 0
        if (!is.na(soft)) bounds <- c(bounds, max(0, soft - used))
    }
    lim <- num(if (length(files$group_max)) trimws(files$group_max))
    if (!is.na(lim) && lim < 2^60) {
        use <- num(if (length(files$group_use)) trimws(files$group_use))
        bounds <- c(bounds, max(0, lim - if (is.na(use)) 0 else use))
    }
    bounds <- bounds[!is.na(bounds)]
    if (length(bounds)) min(bounds) else Inf
}

# A grid given by the user: finite, non-negative, without repeats.  It is
# returned in decreasing order, as glmnet orders its grid, so that the
# curve is read from the most penalised fit to the least.
check_lambda_grid <- function(lambda)
{
    if (!is.numeric(lambda) || is.object(lambda) ||
        (!is.null(dim(lambda)) && length(dim(lambda)) > 1L &&
         !any(dim(lambda) == length(lambda))))
        stop_arg("'lambda' must be a numeric vector of penalties, not ",
                 describe_number(lambda))
    if (!length(lambda))
        stop_arg("'lambda' has no penalty (it is empty): give at least ",
                 "one, or leave 'lambda' out for the default grid of ",
                 "'nlambda' penalties")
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
                 describe_number(nlambda))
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
