build/default/lib/host/registration.o: ../../src/host/registration.cpp \
 /usr/share/R/include/R_ext/Rdynload.h \
 /usr/share/R/include/R_ext/Boolean.h \
 /usr/share/R/include/R_ext/Visibility.h /usr/share/R/include/Rconfig.h \
 ../../src/host/routines.h /usr/share/R/include/Rinternals.h \
 /usr/share/R/include/R_ext/Arith.h \
 /usr/share/R/include/R_ext/libextern.h \
 /usr/share/R/include/R_ext/Complex.h /usr/share/R/include/R_ext/Error.h \
 /usr/share/R/include/R_ext/Memory.h /usr/share/R/include/R_ext/Utils.h \
 /usr/share/R/include/R_ext/Print.h
/usr/share/R/include/R_ext/Rdynload.h:
/usr/share/R/include/R_ext/Boolean.h:
/usr/share/R/include/R_ext/Visibility.h:
/usr/share/R/include/Rconfig.h:
../../src/host/routines.h:
/usr/share/R/include/Rinternals.h:
/usr/share/R/include/R_ext/Arith.h:
/usr/share/R/include/R_ext/libextern.h:
/usr/share/R/include/R_ext/Complex.h:
/usr/share/R/include/R_ext/Error.h:
/usr/share/R/include/R_ext/Memory.h:
/usr/share/R/include/R_ext/Utils.h:
/usr/share/R/include/R_ext/Print.h:
