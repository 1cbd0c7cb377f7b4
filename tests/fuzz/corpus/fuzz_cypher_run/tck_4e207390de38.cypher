MATCH (:Root {name: 'x'})-->(i)
WHERE i.var > 'te' OR i.var IS NOT NULL
RETURN i