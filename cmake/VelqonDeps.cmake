# The Debian packages the core links, as imported targets (scripts/setup installs them).
find_package(PkgConfig REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
# Camera streams: the RTSP demuxer, the snapshot's scaler, the sound detector's resampler.
pkg_check_modules(AVMEDIA REQUIRED IMPORTED_TARGET libavformat libswscale libswresample)
find_package(OpenSSL 3 REQUIRED)
# The object detector's resize, canvas and preview drawing.
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc)
# The detection tests read their sample pictures with it.
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
# Boost.Beast and Asio (header-only) for the local web server.
find_package(Boost 1.74 REQUIRED)
# The service launcher's and the tray program's service.yaml.
pkg_check_modules(YAMLCPP REQUIRED IMPORTED_TARGET yaml-cpp)
# The tray program's status-bar menu.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
