add_library(qel_warnings INTERFACE)
target_compile_options(qel_warnings INTERFACE -Wall -Wextra)
# On in the test build only. The wheels' headers come in through imported
# targets, hence as system headers, so their warnings do not count.
option(QEL_WERROR "Treat warnings in our own code as errors" OFF)
if(QEL_WERROR)
  target_compile_options(qel_warnings INTERFACE -Werror)
endif()
