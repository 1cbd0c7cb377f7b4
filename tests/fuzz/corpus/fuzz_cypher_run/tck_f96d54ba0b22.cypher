WITH 'Hi' AS label
CALL test.labels() YIELD label
RETURN *