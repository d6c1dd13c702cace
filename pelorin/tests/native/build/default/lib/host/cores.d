build/default/lib/host/cores.o: ../../src/host/cores.cpp \
 ../../inst/include/norvel_cores.h ../../inst/include/ext_export.h \
 ../../inst/include/ext_messages.h
../../inst/include/norvel_cores.h:
../../inst/include/ext_export.h:
../../inst/include/ext_messages.h:
