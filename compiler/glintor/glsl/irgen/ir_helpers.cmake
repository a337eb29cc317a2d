# IR helpers of the translator, built on the target layer: the shared IR helpers
# and the precision-tracking IR builder.
