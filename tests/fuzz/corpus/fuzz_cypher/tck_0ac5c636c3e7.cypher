RETURN NOT false IS NULL AS a,
NOT (false IS NULL) AS b,
(NOT false) IS NULL AS c