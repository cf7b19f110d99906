# Small utilities shared by several files: chunks of rows, the naming of
# rows and numbers in messages, and plain data frames.

# The row indices 1:n in consecutive chunks.
row_chunks <- function(n, chunk)
    lapply(seq.int(1L, n, by = chunk), function(a) a:min(n, a + chunk - 1L))

# "row 17", "rows 3, 17 and 40", or the first five and a count.
name_rows <- function(labels)
{
    labels <- as.character(labels)
    k <- length(labels)
    shown <- labels[seq_len(min(k, 5L))]
    if (k == 1L) return(paste0("row ", shown, " of the data"))
    paste0("rows ", if (k <= 5L)
        paste0(paste(shown[-k], collapse = ", "), " and ", shown[k])
        else paste0(paste(shown, collapse = ", "), " and ", k - 5L, " more"),
        " of the data")
}

format_sds <- function(z)
{
    r <- range(z)
    if (length(z) == 1L || signif(r[1L], 3L) == signif(r[2L], 3L))
        return(format(signif(r[1L], 3L)))
    paste(format(signif(r[1L], 3L)), "to", format(signif(r[2L], 3L)))
}

# How to name the rows of a fit to the user: the data's row names, else
# the positions in the data as given, counting the rows that na.action
# removed.
row_labels <- function(rnames, na_action, n)
{
    if (!is.null(rnames)) {
        pos <- suppressWarnings(as.integer(rnames))
        if (anyNA(pos)) return(paste0("'", rnames, "'"))
        return(rnames)
    }
    if (length(na_action))
        return(seq_len(n + length(na_action))[-as.integer(na_action)])
    seq_len(n)
}

# A positive number as R prints it to three significant digits ("1e-14",
# "0.5", "10000", "5e-05"): fixed notation unless scientific is shorter by
# more than getOption("scipen").  Written from C's own formatting, because
# format() finds the digits it needs in long double arithmetic, which a
# process without it (valgrind's) rounds otherwise: there 1e-14 came out
# as 1.00000000000000e-14.
number_text <- function(v, digits = 3L)
{
    if (!is.finite(v) || v <= 0) return(format(v))
    sci <- sprintf("%.*e", digits - 1L, v)
    mant <- sub("e.*$", "", sci)
    e <- as.integer(sub("^.*e", "", sci))
    mant <- sub("\\.$", "", sub("0+$", "", mant))
    sig <- nchar(gsub(".", "", mant, fixed = TRUE))
    sci <- paste0(mant, "e", if (e < 0L) "-" else "+",
                  formatC(abs(e), width = 2L, flag = "0"))
    fixed <- formatC(as.numeric(paste0(mant, "e", e)), format = "f",
                     digits = max(0L, sig - 1L - e))
    scipen <- getOption("scipen", 0L)
    if (nchar(fixed) <= nchar(sci) + scipen) fixed else sci
}

format_bytes <- function(b)
{
    units <- c("bytes", "kB", "MB", "GB", "TB", "PB")
    k <- max(0, min(length(units) - 1, floor(log(max(b, 1), 1024))))
    paste(format(signif(b / 1024^k, 2L)), units[k + 1L])
}

# A data frame of plain columns of one length (no names, no factors), as
# data.frame(..., stringsAsFactors = FALSE) builds it, without the
# per-column checks and names that data.frame() deparses: the tables of
# starts and of the screen are built on every fit.
plain_frame <- function(...)
{
    cols <- lapply(list(...), function(v) { names(v) <- NULL; v })
    structure(cols, class = "data.frame",
              row.names = .set_row_names(length(cols[[1L]])))
}
