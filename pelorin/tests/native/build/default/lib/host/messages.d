build/default/lib/host/messages.o: ../../src/host/messages.cpp \
 ../../inst/include/ext_messages.h ../../inst/include/ext_export.h \
 ../../inst/include/norvel_messages.h /usr/share/R/include/R_ext/Print.h \
 /usr/share/R/include/R_ext/Error.h
../../inst/include/ext_messages.h:
../../inst/include/ext_export.h:
../../inst/include/norvel_messages.h:
/usr/share/R/include/R_ext/Print.h:
/usr/share/R/include/R_ext/Error.h:
