MERGE (a {num: 43})
RETURN a.num