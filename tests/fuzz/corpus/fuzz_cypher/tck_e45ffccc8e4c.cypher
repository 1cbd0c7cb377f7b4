WITH time(<map>) AS x, time(<map2>) AS d
RETURN x > d, x < d, x >= d, x <= d, x = d