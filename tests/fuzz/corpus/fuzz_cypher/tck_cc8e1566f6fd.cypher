MATCH (:Root {name: 'x'})-->(i:TextNode)
WHERE i.var > 'te' AND i.var IS NOT NULL
RETURN i