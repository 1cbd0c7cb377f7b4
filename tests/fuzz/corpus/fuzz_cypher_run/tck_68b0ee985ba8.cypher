MATCH (v:Val)
WITH v.date AS d
RETURN d.years, d.quarters, d.months, d.weeks, d.days,
d.hours, d.minutes, d.seconds, d.milliseconds, d.microseconds, d.nanoseconds,
d.quartersOfYear, d.monthsOfQuarter, d.monthsOfYear, d.daysOfWeek, d.minutesOfHour, d.secondsOfMinute, d.millisecondsOfSecond, d.microsecondsOfSecond, d.nanosecondsOfSecond