// Filters, ranges and master-detail links of the database table component.
