# The row indices 1:n in consecutive chunks.
row_chunks <- function(n, chunk)
    lapply(seq.int(1L, n, by = chunk), function(a) a:min(n, a + chunk - 1L))
