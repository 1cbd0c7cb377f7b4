WITH $expr AS expr, $idx AS idx
RETURN expr[idx] AS value