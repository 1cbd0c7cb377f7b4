MATCH (v:Val)
WITH v.date AS d
RETURN d.year, d.weekYear, d.week, d.weekDay