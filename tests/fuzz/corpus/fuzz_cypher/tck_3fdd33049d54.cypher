CALL test.my.proc(42) YIELD out
RETURN out