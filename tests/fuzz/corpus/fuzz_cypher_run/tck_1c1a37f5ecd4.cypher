WITH {exists: 42, notMissing: null} AS map
RETURN 'exists' IN keys(map) AS a,
'notMissing' IN keys(map) AS b,
'missing' IN keys(map) AS c