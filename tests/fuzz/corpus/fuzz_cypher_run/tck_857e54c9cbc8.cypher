WITH [1, 2, 3] AS list
UNWIND list AS x
RETURN *