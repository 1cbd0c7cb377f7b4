MATCH ()-[r]->()
RETURN r, r:T2 AS result