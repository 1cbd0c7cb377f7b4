RETURN [1]+2 IN [3]+4 AS a,
([1]+2) IN ([3]+4) AS b,
[1]+(2 IN [3])+4 AS c