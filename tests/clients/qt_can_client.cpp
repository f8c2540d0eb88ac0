// A Qt SerialBus client of the library, as Qt applications use a J2534
// interface: QCanBus::createDevice("passthrucan", <library path>). It opens
// the first Kestrix of a running kxsim, writes OBD-II requests on raw CAN
// and reads the engine ECU's answers back.
//
// usage: qt_can_client LIBRARY answers|refused
//   answers: each request (service 01 PIDs 0C and 0D to 7E0) is answered on
//            7E8 with 41 and the PID; exit 0.
//   refused: the device must fail to connect with an error that says why
//            (the 32-bit-field library under a client of unsigned long
//            fields), never crash; exit 0 when it does.
#include <QCanBus>
#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QCoreApplication>
#include <QTimer>
#include <QVariant>

#include <cstdio>
#include <memory>

namespace {

int Fail(const char* what, const QString& detail = {}) {
    std::fprintf(stderr, "FAIL: %s %s\n", what, qPrintable(detail));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3 || (qstrcmp(argv[2], "answers") != 0 && qstrcmp(argv[2], "refused") != 0)) {
        std::fprintf(stderr, "usage: qt_can_client LIBRARY answers|refused\n");
        return 2;
    }
    const bool expectRefusal = qstrcmp(argv[2], "refused") == 0;

    QString error;
    std::unique_ptr<QCanBusDevice> device(QCanBus::instance()->createDevice("passthrucan", argv[1], &error));
    if (!device) return Fail("createDevice:", error);
    device->setConfigurationParameter(QCanBusDevice::BitRateKey, 500000);

    const quint8 pids[] = {0x0C, 0x0D};
    int answered = 0, next = 0, status = -1;
    QString lastError;
    // Ends the run with `result`: the device is disconnected inside the
    // event loop, which ends once the plugin says it is unconnected (its
    // worker thread is done with the library then).
    const auto finish = [&](int result) {
        if (status >= 0) return;
        status = result;
        if (device->state() == QCanBusDevice::UnconnectedState)
            app.quit();
        else
            device->disconnectDevice();
    };
    const auto sendNext = [&] {
        const QByteArray request = QByteArray::fromHex("0201") + QByteArray(1, char(pids[next])) + QByteArray(5, '\0');
        if (!device->writeFrame(QCanBusFrame(0x7E0, request))) finish(Fail("writeFrame:", device->errorString()));
    };
    QObject::connect(device.get(), &QCanBusDevice::errorOccurred, [&](QCanBusDevice::CanBusError e) {
        lastError = device->errorString();
        std::printf("error %d: %s\n", int(e), qPrintable(lastError));
        std::fflush(stdout);
        if (expectRefusal) finish(lastError.isEmpty() ? Fail("an error without a text") : 0);
    });
    QObject::connect(device.get(), &QCanBusDevice::stateChanged, [&](QCanBusDevice::CanBusDeviceState s) {
        if (s == QCanBusDevice::ConnectedState) {
            std::printf("connected\n");
            if (!expectRefusal) sendNext();
        } else if (s == QCanBusDevice::UnconnectedState) {
            if (status < 0) status = expectRefusal && !lastError.isEmpty() ? 0 : Fail("unconnected:", lastError);
            app.quit();
        }
    });
    QObject::connect(device.get(), &QCanBusDevice::framesReceived, [&] {
        while (device->framesAvailable() > 0) {
            const QCanBusFrame frame = device->readFrame();
            std::printf("received %s\n", qPrintable(frame.toString()));
            if (expectRefusal) return finish(Fail("a frame through a library of the other layout"));
            const QByteArray p = frame.payload();
            // A single frame: length, 41, the PID, its data.
            if (frame.frameId() != 0x7E8 || p.size() < 3 || quint8(p[1]) != 0x41) continue;
            if (quint8(p[2]) != pids[next]) return finish(Fail("answer to the wrong PID:", frame.toString()));
            ++answered;
            if (++next == int(sizeof pids)) return finish(0);
            sendNext();
        }
    });

    // A bound on the whole exchange, not a pause: the loop ends as soon as
    // the last answer (or the refusal) is in.
    QTimer::singleShot(20000, &app, [&] { finish(Fail("no result within 20 s; last error:", lastError)); });
    if (!device->connectDevice()) {
        std::printf("connectDevice refused: %s\n", qPrintable(device->errorString()));
        return expectRefusal ? 0 : Fail("connectDevice:", device->errorString());
    }
    app.exec();
    if (status == 0 && !expectRefusal) std::printf("%d answers\n", answered);
    return status < 0 ? 1 : status;
}
