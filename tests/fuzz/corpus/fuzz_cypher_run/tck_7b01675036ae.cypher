CALL test.my.proc('Stefan', 1) YIELD *
RETURN city, country_code