WITH <other> AS other
RETURN localtime(<expression>) AS result