MATCH (s)
WHERE s.name = undefinedVariable
AND s.age = 10
RETURN s