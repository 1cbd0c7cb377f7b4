CALL test.my.proc('Dobby') YIELD out
RETURN out