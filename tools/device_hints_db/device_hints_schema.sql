-- The wheel hints database the program reads (read-only) to suggest a wheel's nominal steering
-- range and force polarity. vantorel-device-hints-db builds it from device_hints.csv; name_norm
-- is the product name in the program's own normal form, so the name lookups can match on it.
CREATE TABLE device_hints (
    id INTEGER PRIMARY KEY,
    name_raw TEXT NOT NULL,
    name_norm TEXT NOT NULL CHECK (length(name_norm) > 0),
    guid TEXT,
    invert_hint INTEGER CHECK (invert_hint IS NULL OR invert_hint IN (0, 1)),
    nominal_range_deg REAL CHECK (nominal_range_deg IS NULL OR nominal_range_deg BETWEEN 90 AND 3000),
    source TEXT NOT NULL,
    version INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX device_hints_guid ON device_hints (guid COLLATE NOCASE);
CREATE INDEX device_hints_name_norm ON device_hints (name_norm);
