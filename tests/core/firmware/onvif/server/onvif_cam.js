// The npm `onvif` client against an ONVIF server: node onvif_cam.js HOST PORT USER PASSWORD.
// Prints one "name value" line per result, or "error text" and exit status 1.
const { Cam } = require('onvif');

const [host, port, username, password] = process.argv.slice(2);
function fail(what, err) {
  console.log('error ' + what + ': ' + (err && err.message ? err.message : err));
  process.exit(1);
}
setTimeout(() => fail('time', 'no result within 10 s'), 10000).unref();

new Cam({ hostname: host, port: Number(port), path: '/onvif/zorodozave', username, password, timeout: 5000 },
  function (err) {
    if (err) return fail('connect', err);
    const cam = this;
    cam.getDeviceInformation((err, info) => {
      if (err) return fail('information', err);
      console.log('manufacturer ' + info.manufacturer);
      cam.getProfiles((err, profiles) => {
        if (err) return fail('profiles', err);
        console.log('profiles ' + profiles.map((p) => p.$.token).join(','));
        cam.getVideoSources((err, sources) => {
          if (err) return fail('sources', err);
          const list = Array.isArray(sources) ? sources : [sources];
          console.log('sources ' + list.length);
          cam.getStreamUri({ protocol: 'RTSP', profileToken: 'Profile_token1' }, (err, stream) => {
            if (err) return fail('stream', err);
            console.log('stream ' + stream.uri);
            cam.getSnapshotUri({ profileToken: 'Profile_token1' }, (err, snapshot) => {
              if (err) return fail('snapshot', err);
              console.log('snapshot ' + snapshot.uri);
              process.exit(0);
            });
          });
        });
      });
    });
  });
