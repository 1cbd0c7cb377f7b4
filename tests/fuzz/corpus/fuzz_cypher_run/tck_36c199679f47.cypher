MATCH (n:A)
SET n.numbers = [1, 2, 3]
RETURN [i IN n.numbers | i / 2.0] AS x