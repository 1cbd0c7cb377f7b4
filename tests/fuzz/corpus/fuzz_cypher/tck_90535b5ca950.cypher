CALL test.my.proc(null) YIELD out
RETURN *