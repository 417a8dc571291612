-- The history file as the application created it while each hour's summary
-- counted every row as it came (user version 0): its tables and the trigger
-- that kept the summaries, as stored in the file.
CREATE TABLE metrics (timestamp TEXT NOT NULL, input_voltage REAL, output_voltage REAL, load_percent INTEGER, frequency REAL, battery_voltage REAL, temperature REAL);
CREATE INDEX idx_metrics_timestamp ON metrics (timestamp);
CREATE TABLE events (
    timestamp TEXT NOT NULL,
    category TEXT NOT NULL,
    message TEXT NOT NULL
);
CREATE INDEX idx_events_timestamp ON events (timestamp);
CREATE TABLE self_test_runs (
    start_time TEXT NOT NULL,
    end_time TEXT NOT NULL
);
CREATE INDEX idx_self_test_runs_start ON self_test_runs (start_time);
CREATE TABLE metrics_by_minute (
    bucket INTEGER PRIMARY KEY,
    input_voltage_n INTEGER NOT NULL, input_voltage_sum REAL NOT NULL, input_voltage_min REAL, input_voltage_max REAL,
    output_voltage_n INTEGER NOT NULL, output_voltage_sum REAL NOT NULL, output_voltage_min REAL, output_voltage_max REAL,
    load_percent_n INTEGER NOT NULL, load_percent_sum REAL NOT NULL, load_percent_min REAL, load_percent_max REAL,
    frequency_n INTEGER NOT NULL, frequency_sum REAL NOT NULL, frequency_min REAL, frequency_max REAL,
    battery_voltage_n INTEGER NOT NULL, battery_voltage_sum REAL NOT NULL, battery_voltage_min REAL, battery_voltage_max REAL,
    temperature_n INTEGER NOT NULL, temperature_sum REAL NOT NULL, temperature_min REAL, temperature_max REAL
);
CREATE TABLE metrics_by_hour (
    bucket INTEGER PRIMARY KEY,
    input_voltage_n INTEGER NOT NULL, input_voltage_sum REAL NOT NULL, input_voltage_min REAL, input_voltage_max REAL,
    output_voltage_n INTEGER NOT NULL, output_voltage_sum REAL NOT NULL, output_voltage_min REAL, output_voltage_max REAL,
    load_percent_n INTEGER NOT NULL, load_percent_sum REAL NOT NULL, load_percent_min REAL, load_percent_max REAL,
    frequency_n INTEGER NOT NULL, frequency_sum REAL NOT NULL, frequency_min REAL, frequency_max REAL,
    battery_voltage_n INTEGER NOT NULL, battery_voltage_sum REAL NOT NULL, battery_voltage_min REAL, battery_voltage_max REAL,
    temperature_n INTEGER NOT NULL, temperature_sum REAL NOT NULL, temperature_min REAL, temperature_max REAL
);
CREATE TABLE summary_backfill (
    next_rowid INTEGER NOT NULL,
    first_rowid INTEGER NOT NULL,
    last_rowid INTEGER NOT NULL
);
CREATE TRIGGER metrics_summaries AFTER INSERT ON metrics
WHEN strftime('%Y-%m-%dT%H:%M:%fZ', NEW.timestamp, '+0 seconds') IS NEW.timestamp
BEGIN
    INSERT INTO metrics_by_minute (bucket, input_voltage_n, input_voltage_sum, input_voltage_min, input_voltage_max, output_voltage_n, output_voltage_sum, output_voltage_min, output_voltage_max, load_percent_n, load_percent_sum, load_percent_min, load_percent_max, frequency_n, frequency_sum, frequency_min, frequency_max, battery_voltage_n, battery_voltage_sum, battery_voltage_min, battery_voltage_max, temperature_n, temperature_sum, temperature_min, temperature_max)
    SELECT b, v0 IS NOT NULL, coalesce(v0, 0.0), v0, v0, v1 IS NOT NULL, coalesce(v1, 0.0), v1, v1, v2 IS NOT NULL, coalesce(v2, 0.0), v2, v2, v3 IS NOT NULL, coalesce(v3, 0.0), v3, v3, v4 IS NOT NULL, coalesce(v4, 0.0), v4, v4, v5 IS NOT NULL, coalesce(v5, 0.0), v5, v5 FROM (SELECT s - ((s % 60) + 60) % 60 AS b, v0, v1, v2, v3, v4, v5 FROM (SELECT CAST(strftime('%s', NEW.timestamp) AS INTEGER) AS s, CAST(NEW.input_voltage AS REAL) AS v0, CAST(NEW.output_voltage AS REAL) AS v1, CASE WHEN NEW.load_percent IS NOT NULL AND CAST(NEW.load_percent AS INTEGER) BETWEEN -2147483648 AND 2147483647 THEN CAST(NEW.load_percent AS INTEGER) END AS v2, CAST(NEW.frequency AS REAL) AS v3, CAST(NEW.battery_voltage AS REAL) AS v4, CAST(NEW.temperature AS REAL) AS v5 )) WHERE true
    ON CONFLICT (bucket) DO UPDATE SET input_voltage_n = input_voltage_n + excluded.input_voltage_n, input_voltage_sum = input_voltage_sum + excluded.input_voltage_sum, input_voltage_min = coalesce(min(input_voltage_min, excluded.input_voltage_min), input_voltage_min, excluded.input_voltage_min), input_voltage_max = coalesce(max(input_voltage_max, excluded.input_voltage_max), input_voltage_max, excluded.input_voltage_max), output_voltage_n = output_voltage_n + excluded.output_voltage_n, output_voltage_sum = output_voltage_sum + excluded.output_voltage_sum, output_voltage_min = coalesce(min(output_voltage_min, excluded.output_voltage_min), output_voltage_min, excluded.output_voltage_min), output_voltage_max = coalesce(max(output_voltage_max, excluded.output_voltage_max), output_voltage_max, excluded.output_voltage_max), load_percent_n = load_percent_n + excluded.load_percent_n, load_percent_sum = load_percent_sum + excluded.load_percent_sum, load_percent_min = coalesce(min(load_percent_min, excluded.load_percent_min), load_percent_min, excluded.load_percent_min), load_percent_max = coalesce(max(load_percent_max, excluded.load_percent_max), load_percent_max, excluded.load_percent_max), frequency_n = frequency_n + excluded.frequency_n, frequency_sum = frequency_sum + excluded.frequency_sum, frequency_min = coalesce(min(frequency_min, excluded.frequency_min), frequency_min, excluded.frequency_min), frequency_max = coalesce(max(frequency_max, excluded.frequency_max), frequency_max, excluded.frequency_max), battery_voltage_n = battery_voltage_n + excluded.battery_voltage_n, battery_voltage_sum = battery_voltage_sum + excluded.battery_voltage_sum, battery_voltage_min = coalesce(min(battery_voltage_min, excluded.battery_voltage_min), battery_voltage_min, excluded.battery_voltage_min), battery_voltage_max = coalesce(max(battery_voltage_max, excluded.battery_voltage_max), battery_voltage_max, excluded.battery_voltage_max), temperature_n = temperature_n + excluded.temperature_n, temperature_sum = temperature_sum + excluded.temperature_sum, temperature_min = coalesce(min(temperature_min, excluded.temperature_min), temperature_min, excluded.temperature_min), temperature_max = coalesce(max(temperature_max, excluded.temperature_max), temperature_max, excluded.temperature_max);
    INSERT INTO metrics_by_hour (bucket, input_voltage_n, input_voltage_sum, input_voltage_min, input_voltage_max, output_voltage_n, output_voltage_sum, output_voltage_min, output_voltage_max, load_percent_n, load_percent_sum, load_percent_min, load_percent_max, frequency_n, frequency_sum, frequency_min, frequency_max, battery_voltage_n, battery_voltage_sum, battery_voltage_min, battery_voltage_max, temperature_n, temperature_sum, temperature_min, temperature_max)
    SELECT b, v0 IS NOT NULL, coalesce(v0, 0.0), v0, v0, v1 IS NOT NULL, coalesce(v1, 0.0), v1, v1, v2 IS NOT NULL, coalesce(v2, 0.0), v2, v2, v3 IS NOT NULL, coalesce(v3, 0.0), v3, v3, v4 IS NOT NULL, coalesce(v4, 0.0), v4, v4, v5 IS NOT NULL, coalesce(v5, 0.0), v5, v5 FROM (SELECT s - ((s % 3600) + 3600) % 3600 AS b, v0, v1, v2, v3, v4, v5 FROM (SELECT CAST(strftime('%s', NEW.timestamp) AS INTEGER) AS s, CAST(NEW.input_voltage AS REAL) AS v0, CAST(NEW.output_voltage AS REAL) AS v1, CASE WHEN NEW.load_percent IS NOT NULL AND CAST(NEW.load_percent AS INTEGER) BETWEEN -2147483648 AND 2147483647 THEN CAST(NEW.load_percent AS INTEGER) END AS v2, CAST(NEW.frequency AS REAL) AS v3, CAST(NEW.battery_voltage AS REAL) AS v4, CAST(NEW.temperature AS REAL) AS v5 )) WHERE true
    ON CONFLICT (bucket) DO UPDATE SET input_voltage_n = input_voltage_n + excluded.input_voltage_n, input_voltage_sum = input_voltage_sum + excluded.input_voltage_sum, input_voltage_min = coalesce(min(input_voltage_min, excluded.input_voltage_min), input_voltage_min, excluded.input_voltage_min), input_voltage_max = coalesce(max(input_voltage_max, excluded.input_voltage_max), input_voltage_max, excluded.input_voltage_max), output_voltage_n = output_voltage_n + excluded.output_voltage_n, output_voltage_sum = output_voltage_sum + excluded.output_voltage_sum, output_voltage_min = coalesce(min(output_voltage_min, excluded.output_voltage_min), output_voltage_min, excluded.output_voltage_min), output_voltage_max = coalesce(max(output_voltage_max, excluded.output_voltage_max), output_voltage_max, excluded.output_voltage_max), load_percent_n = load_percent_n + excluded.load_percent_n, load_percent_sum = load_percent_sum + excluded.load_percent_sum, load_percent_min = coalesce(min(load_percent_min, excluded.load_percent_min), load_percent_min, excluded.load_percent_min), load_percent_max = coalesce(max(load_percent_max, excluded.load_percent_max), load_percent_max, excluded.load_percent_max), frequency_n = frequency_n + excluded.frequency_n, frequency_sum = frequency_sum + excluded.frequency_sum, frequency_min = coalesce(min(frequency_min, excluded.frequency_min), frequency_min, excluded.frequency_min), frequency_max = coalesce(max(frequency_max, excluded.frequency_max), frequency_max, excluded.frequency_max), battery_voltage_n = battery_voltage_n + excluded.battery_voltage_n, battery_voltage_sum = battery_voltage_sum + excluded.battery_voltage_sum, battery_voltage_min = coalesce(min(battery_voltage_min, excluded.battery_voltage_min), battery_voltage_min, excluded.battery_voltage_min), battery_voltage_max = coalesce(max(battery_voltage_max, excluded.battery_voltage_max), battery_voltage_max, excluded.battery_voltage_max), temperature_n = temperature_n + excluded.temperature_n, temperature_sum = temperature_sum + excluded.temperature_sum, temperature_min = coalesce(min(temperature_min, excluded.temperature_min), temperature_min, excluded.temperature_min), temperature_max = coalesce(max(temperature_max, excluded.temperature_max), temperature_max, excluded.temperature_max);
END;
