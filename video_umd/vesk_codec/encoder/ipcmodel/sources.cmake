kt4n_sources(vesk_codec_internal
  ipcmodel_encoder.cpp)
