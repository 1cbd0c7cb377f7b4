MERGE (a:TheLabel {num: 43})
RETURN a.num