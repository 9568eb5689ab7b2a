import { describe, expect, it } from 'vitest';
import { figuresOf, parseMetrics } from './metrics';

const text = `# HELP rationd_http_requests_total Requests
# TYPE rationd_http_requests_total counter
rationd_http_requests_total{route="/healthz",class="2xx"} 7
rationd_http_requests_total{route="/authdata/GetDataByName",class="5xx"} 2
rationd_http_requests_total{route="unmatched",class="4xx"} 1
rationd_http_request_duration_seconds_bucket{route="/healthz",le="+Inf"} 7
rationd_db_pool_open_connections 3
rationd_db_pool_idle_connections 2
rationd_db_pool_waiting 0
rationd_upload_bytes_total 1.5e3
garbage line without value
`;

describe('metrics', () => {
  it('sums requests by class and reads the pool gauges', () => {
    expect(figuresOf(parseMetrics(text))).toEqual({
      requests: 10,
      serverErrors: 2,
      poolOpen: 3,
      poolIdle: 2,
      poolWaiting: 0,
      uploadBytes: 1500,
    });
  });

  it('reads labels with escaped quotes and leaves absent gauges null', () => {
    const s = parseMetrics('x{a="say \\"hi\\"",b="2"} 4\n');
    expect(s).toEqual([{ name: 'x', labels: { a: 'say \\"hi\\"', b: '2' }, value: 4 }]);
    expect(figuresOf(s).poolOpen).toBeNull();
  });
});
