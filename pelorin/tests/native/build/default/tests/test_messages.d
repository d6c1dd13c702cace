build/default/tests/test_messages.o: test_messages.cpp \
 ../../inst/include/ext_messages.h ../../inst/include/ext_export.h \
 ../../inst/include/norvel_messages.h harness.h \
 /usr/share/R/include/Rinternals.h /usr/share/R/include/R_ext/Arith.h \
 /usr/share/R/include/R_ext/libextern.h \
 /usr/share/R/include/R_ext/Boolean.h \
 /usr/share/R/include/R_ext/Complex.h /usr/share/R/include/R_ext/Error.h \
 /usr/share/R/include/R_ext/Memory.h /usr/share/R/include/R_ext/Utils.h \
 /usr/share/R/include/R_ext/Print.h /usr/share/R/include/R_ext/Rdynload.h \
 /usr/share/R/include/Rconfig.h
../../inst/include/ext_messages.h:
../../inst/include/ext_export.h:
../../inst/include/norvel_messages.h:
harness.h:
/usr/share/R/include/Rinternals.h:
/usr/share/R/include/R_ext/Arith.h:
/usr/share/R/include/R_ext/libextern.h:
/usr/share/R/include/R_ext/Boolean.h:
/usr/share/R/include/R_ext/Complex.h:
/usr/share/R/include/R_ext/Error.h:
/usr/share/R/include/R_ext/Memory.h:
/usr/share/R/include/R_ext/Utils.h:
/usr/share/R/include/R_ext/Print.h:
/usr/share/R/include/R_ext/Rdynload.h:
/usr/share/R/include/Rconfig.h:
