// Old table versions brought to the current format on open, and the error code table.
