// JSON text of driver values with integers written exactly (the driver's 64-bit Integer as its
// decimal digits, never a double). Graph and temporal values become small descriptive objects.
export function toJson(value) {
  if (value === null || value === undefined) return 'null';
  if (typeof value === 'bigint') return value.toString();
  if (typeof value === 'number') {
    if (Number.isNaN(value)) return '"NaN"';
    if (!Number.isFinite(value)) return value > 0 ? '"Infinity"' : '"-Infinity"';
    if (Object.is(value, -0)) return '-0.0';
    // Floats always keep a fraction or exponent, so they never read back as integers.
    const t = JSON.stringify(value);
    return /[.eE]/.test(t) ? t : `${t}.0`;
  }
  if (typeof value === 'string' || typeof value === 'boolean') return JSON.stringify(value);
  if (Array.isArray(value)) return `[${value.map(toJson).join(',')}]`;
  const ctor = value.constructor?.name;
  if (ctor === 'Integer') return value.toString();
  if (ArrayBuffer.isView(value)) return `[${Array.from(value).join(',')}]`;
  if (ctor === 'Node') {
    return toJson({ labels: value.labels, properties: value.properties, elementId: value.elementId });
  }
  if (ctor === 'Relationship') {
    return toJson({ type: value.type, properties: value.properties, elementId: value.elementId,
      start: value.startNodeElementId, end: value.endNodeElementId });
  }
  if (ctor === 'Path') return toJson({ start: value.start, end: value.end, segments: value.segments.length });
  if (['Date', 'LocalTime', 'Time', 'LocalDateTime', 'DateTime', 'Duration', 'Point'].includes(ctor)) {
    return JSON.stringify(value.toString());
  }
  if (ctor === 'Vector') return toJson(Array.from(value.asTypedArray?.() ?? []));
  const entries = Object.entries(value).map(([k, v]) => `${JSON.stringify(k)}:${toJson(v)}`);
  return `{${entries.join(',')}}`;
}
