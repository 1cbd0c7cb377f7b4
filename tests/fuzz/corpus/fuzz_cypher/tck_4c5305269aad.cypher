WITH <otherDate> AS otherDate, <otherTime> AS otherTime
RETURN localdatetime(<expression>) AS result