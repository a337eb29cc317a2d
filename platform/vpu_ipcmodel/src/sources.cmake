kt4n_sources(veskvpu_ipcmodel
  ipcmodel_encoder.cpp
  ipcmodel_memory.cpp
  ipcmodel_model.cpp)
