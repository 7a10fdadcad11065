library(testthat)
library(Brantel)

test_check("Brantel")
