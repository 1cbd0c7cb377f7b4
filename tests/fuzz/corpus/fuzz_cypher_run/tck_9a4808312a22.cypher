WITH ['Apa'] AS expr
RETURN expr[$idx] AS value