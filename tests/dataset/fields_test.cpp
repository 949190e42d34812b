// Calculated, lookup and declared fields, and master-detail links of the dataset layer.
