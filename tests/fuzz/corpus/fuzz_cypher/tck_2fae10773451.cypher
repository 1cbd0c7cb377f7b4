CALL test.my.proc(null) YIELD a AS c, b AS c
RETURN c