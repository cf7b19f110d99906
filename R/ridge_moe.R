# ridge_moe(): a validated front end to the compiled routine Ridge_MOE_EM.
#
# The routine validates nothing and trusts every buffer length, so all the
# checking happens here, before the one .C call: every argument is checked
# and coerced to the exact storage mode and length the routine reads, and a
# call that fails a check stops before anything is computed.

ridge_moe <- function(x, ...) UseMethod("ridge_moe")

# The default penalty, 0.03, acts on the standardised scale (covariates
# centred and scaled to unit sd), where a gate coefficient carries an
# information of at most n/4 (all gate probabilities 1/2; much less for a
# steep gate, whose probabilities near 0 and 1 carry little information,
# so that the same penalty shrinks it far more).  It is small enough to
# cost a fraction of a log-likelihood unit where the best fit's gate is
# interior, yet it keeps the gate's coefficients bounded where the data
# pull them towards a gate that separates the experts exactly
# (probabilities of exactly 0 or 1, where the gate's step cannot move:
# R/wall.R).  The evidence on real data, a larger penalty's cost and a
# smaller one's fits at the wall, is the table of ?quorvane_defaults
# (bench/calibration/defaults_table.R).

ridge_moe.default <- function(x, y, lambda = 0.03, start = NULL,
                              control = list(), na.action, ...,
                              standardize = TRUE,
                              nstart = 1, keep.response = TRUE,
                              keep.data = TRUE)
{
    call <- match.call()
    call[[1L]] <- as.name("ridge_moe")
    check_dots(...)
    if (missing(x)) stop_arg("'x' is missing")
    if (missing(y)) stop_arg("'y' is missing")
    check_x(x)
    check_y(y, nrow(x))
    s <- start_values(start, x, "'x'")
    # Rows are named as a model frame names them: after x, else after y.
    if (is.null(rownames(x)) && !is.null(names(y)))
        rownames(x) <- names(y)
    if (missing(na.action)) na.action <- getOption("na.action", "na.omit")
    cc <- apply_na_action(y, x, na.action)
    fit_request(front_request(
        list(x = cc$x, y = cc$y, na_action = cc$na_action),
        c(list(start = s), mget(front_settings)), list(call = call)))
}

ridge_moe.formula <- function(formula, data, subset, na.action,
                              lambda = 0.03, start = NULL,
                              control = list(), ...,
                              standardize = TRUE,
                              nstart = 1, model = TRUE,
                              keep.response = TRUE, keep.data = TRUE)
{
    call <- match.call()
    call[[1L]] <- as.name("ridge_moe")
    check_dots(...)
    if (!is.logical(model) || length(model) != 1L || is.na(model))
        stop_arg("'model' must be TRUE or FALSE, not ", describe(model))
    d <- formula_design(match.call(expand.dots = FALSE), parent.frame())
    s <- start_values(start, d$x, "the model matrix of 'formula'")
    # Both experts share the offset, so the mixture for y with an offset is
    # the mixture for y - offset without one, shifted: the fit of y - offset
    # is exact, and only the fitted values move back by the offset.
    fit_request(front_request(formula_data(d, model),
                              c(list(start = s), mget(front_settings)),
                              formula_names(call)))
}

# The settings of both methods that the request takes beside the start
# (start_values(), R/control.R), and the request from their values `args`
# (R/refit.R).
front_settings <- c("lambda", "control", "standardize", "nstart",
                    "keep.response", "keep.data")

front_request <- function(data, args, about)
    moe_request(data, start = args$start,
                settings = list(lambda = args$lambda, control = args$control,
                                standardize = args$standardize,
                                nstart = args$nstart,
                                keep_response = args$keep.response,
                                keep_data = args$keep.data),
                about = about)

# The data of a request from formula_design(): the design, response,
# offset and na.action, and what a formula fit keeps besides (`model`
# keeps the frame).
formula_data <- function(d, model)
    list(x = d$x, y = d$y, offset = d$offset,
         na_action = attr(d$frame, "na.action"),
         formula = list(terms = d$terms, frame = d$frame, model = model,
                        contrasts = attr(d$x, "contrasts")))

formula_names <- function(call)
    list(call = call, xname = "the model matrix of 'formula'",
         yname = "the response of 'formula'")

# The levels of the frame's factors and character columns, as
# .getXlevels() gives them (lm's xlevels); a frame with neither has none to
# give, and the variables' names that .getXlevels() deparses are skipped.
model_xlevels <- function(mt, mf)
{
    if (any(vapply(mf, function(v) is.factor(v) || is.character(v), NA)))
        return(stats::.getXlevels(mt, mf))
    nv <- length(attr(mt, "variables")) - 1L - (attr(mt, "response") > 0L)
    if (nv > 0L) setNames(list(), character()) else NULL
}

# The model frame of a formula method's call (`mcall`, from
# match.call(expand.dots = FALSE)), built in `env` as lm() builds it, and
# the response, model matrix and offset taken from it, each checked.
formula_design <- function(mcall, env)
{
    check_no_bar(mcall$formula, env)
    mf <- mcall[c(1L, match(c("formula", "data", "subset", "na.action"),
                            names(mcall), 0L))]
    mf$drop.unused.levels <- TRUE
    mf[[1L]] <- quote(stats::model.frame)
    frame <- function(call) tryCatch(eval(call, env), error = function(e)
        stop_arg("cannot build the model frame from 'formula' and 'data': ",
                 conditionMessage(e)))
    # na.omit() copies the whole frame even when no row has a missing
    # value; the standard actions leave such a frame as it is, so it is
    # built with na.pass first and again with the action only where a
    # value is missing.
    if (standard_na_action(mcall, env)) {
        passed <- mf
        passed$na.action <- quote(stats::na.pass)
        passed <- frame(passed)
        mf <- if (anyNA(passed, recursive = TRUE)) frame(mf) else passed
    } else mf <- frame(mf)
    mt <- attr(mf, "terms")
    y <- model.response(mf)
    if (is.null(y)) stop_arg("'formula' has no response (left-hand side)")
    if (!is.numeric(y) || is.object(y))
        stop_arg("the response of 'formula' must be numeric, not ", describe(y))
    x <- model.matrix(mt, mf)
    check_y(y, nrow(x), what = "the response of 'formula'")
    offset <- check_offset(model.offset(mf), nrow(x))
    if (ncol(x) < 1L)
        stop_arg("'formula' gives no covariate: the model needs at least ",
                 "one column (an intercept counts as one)")
    if (nrow(x) < 1L)
        stop_arg("'formula' and 'data' give no observation ",
                 "(after removing missing values)")
    check_x(x, what = "the model matrix of 'formula'")
    # as.vector(y) without its copy: y is model.response()'s own vector,
    # so dropping its names and dim alters nothing else
    attributes(y) <- NULL
    list(frame = mf, terms = mt, x = x, y = y, offset = offset)
}

# Whether the frame's na.action, as model.frame() would find it (the
# call's, else the data's own "na.action" attribute, else the option), is
# one of na.omit, na.exclude, na.fail and na.pass, which return a frame
# with no missing value unchanged.  `data` given as an expression (a call
# that reads a file, say) is left to model.frame() alone, so that it is
# evaluated once.
standard_na_action <- function(mcall, env)
{
    if (!is.null(mcall$data) && !is.name(mcall$data)) return(FALSE)
    act <- if (!is.null(mcall$na.action))
        tryCatch(eval(mcall$na.action, env), error = function(e) NULL)
    else {
        data <- if (!is.null(mcall$data))
            tryCatch(eval(mcall$data, env), error = function(e) NULL)
        naa <- attr(data, "na.action")
        if (!is.null(naa) && mode(naa) != "numeric") naa
        else getOption("na.action")
    }
    if (is.character(act) && length(act) == 1L)
        return(act %in% c("na.omit", "na.exclude", "na.fail", "na.pass"))
    is.function(act) && any(vapply(
        list(stats::na.omit, stats::na.exclude, stats::na.fail,
             stats::na.pass), identical, NA, act))
}

# flexmix writes a gate on covariates of its own as y ~ x | z.  Here one
# set of covariates serves both the experts and the gate, so a bar on the
# right-hand side (which model.frame() would read as a logical "or", and
# which would then end in a misleading collinearity error) is refused with
# the way to write the model.
check_no_bar <- function(formula, env)
{
    f <- tryCatch(eval(formula, env), error = function(e) NULL)
    if (is.character(f) && length(f) == 1L)
        f <- tryCatch(stats::as.formula(f), error = function(e) NULL)
    if (!inherits(f, "formula") || length(f) < 2L) return(invisible())
    rhs <- f[[length(f)]]
    if (is.call(rhs) && identical(rhs[[1L]], as.name("|"))) {
        both <- paste(c(deparse(rhs[[2L]]), deparse(rhs[[3L]])),
                      collapse = " + ")
        lhs <- if (length(f) == 3L) deparse(f[[2L]]) else "y"
        stop_arg("'formula' has a '|' on its right-hand side (",
                 deparse(rhs), "), as flexmix writes a gate with covariates ",
                 "of its own: here one set of covariates serves both the ",
                 "experts and the gate.  Write every covariate once, as in ",
                 lhs, " ~ ", both, ": the experts and the gate then both ",
                 "use all of them")
    }
    invisible()
}
